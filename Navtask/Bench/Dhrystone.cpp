// Dhrystone 1.1 (R. P. Weicker's synthetic integer benchmark, C version 1.1): the published
// procedures and main loop, with the control task's clock, loop count and report.

#include "Navtask/Bench/Benchmarks.h"

#include <cstring>

namespace Vantrel
{
namespace Navtask
{

namespace
{

const char kVersion[] = "1.1";
constexpr double kVax780Dhrystones = 1757.0; // dhrystones per second of the 1 MIPS reference

// Five values. Func1 returns only Ident1 or Ident2, while Proc6 maps each of the five.
enum Enumeration
{
    Ident1,
    Ident2,
    Ident3,
    Ident4,
    Ident5
};

// Plain int and char types under the benchmark's range names; nothing checks the ranges.
typedef int OneToThirty;
typedef int OneToFifty;
typedef char CapitalLetter;
typedef char String30[31];
typedef int Array1Dim[51];
typedef int Array2Dim[51][51];

// A node whose PtrComp points at another record. runDhrystone links glb to glbNext, and Proc1 then
// makes glbNext point at itself.
struct Record
{
    Record* PtrComp;
    Enumeration Discr;
    Enumeration EnumComp;
    OneToFifty IntComp;
    String30 StringComp;
};

// The benchmark's globals, one set per run.
struct Dhrystone
{
    int IntGlob = 0;
    bool BoolGlob = false;
    char Char1Glob = '\0';
    char Char2Glob = '\0';
    Array1Dim Array1Glob = {};
    Array2Dim Array2Glob = {};
    // Both must point at live records before Loop runs, because Proc1 and Proc3 dereference PtrGlb
    // on every pass.
    Record* PtrGlb = nullptr;
    Record* PtrGlbNext = nullptr;

    void Proc1(Record* PtrParIn);
    void Proc2(OneToFifty* IntParIO);
    void Proc3(Record** PtrParOut);
    void Proc4();
    void Proc5();
    void Proc6(Enumeration EnumParIn, Enumeration* EnumParOut);
    void Proc8(Array1Dim Array1Par, Array2Dim Array2Par, OneToFifty IntParI1, OneToFifty IntParI2);
    bool Func2(const String30 StrParI1, const String30 StrParI2);
    void Loop(long loops);
};

// Sets *IntParOut to IntParI1 + 2 + IntParI2. In Loop, Proc7(2, 3, &IntLoc3) gives 7.
void Proc7(OneToFifty IntParI1, OneToFifty IntParI2, OneToFifty* IntParOut)
{
    OneToFifty IntLoc = IntParI1 + 2;
    *IntParOut = IntParI2 + IntLoc;
}

// Returns Ident1 when the two characters differ and Ident2 when they match. The copies through
// CharLoc1 and CharLoc2 are part of the benchmark's work.
Enumeration Func1(CapitalLetter CharPar1, CapitalLetter CharPar2)
{
    CapitalLetter CharLoc1 = CharPar1;
    CapitalLetter CharLoc2 = CharLoc1;
    return CharLoc2 != CharPar2 ? Ident1 : Ident2;
}

bool Func3(Enumeration EnumParIn)
{
    Enumeration EnumLoc = EnumParIn;
    return EnumLoc == Ident3;
}

// With runDhrystone's setup, PtrParIn is glb and its PtrComp is glbNext, so glbNext receives a
// full copy of glb. The copied Discr is Ident1, so the first branch runs on every pass and the
// else branch never does.
void Dhrystone::Proc1(Record* PtrParIn)
{
    Record& NextRecord = *PtrParIn->PtrComp;
    NextRecord = *PtrGlb;
    PtrParIn->IntComp = 5;
    NextRecord.IntComp = PtrParIn->IntComp;
    NextRecord.PtrComp = PtrParIn->PtrComp;
    // Proc3 points NextRecord back at glbNext and sets glb.IntComp to 12 + IntGlob. That is 17,
    // since Proc8 has already set IntGlob to 5.
    Proc3(&NextRecord.PtrComp);
    if (NextRecord.Discr == Ident1)
    {
        NextRecord.IntComp = 6;
        // glb.EnumComp is Ident3, so Proc6 stores Ident2. Proc7(6, 10, ...) then sets
        // NextRecord.IntComp to 18.
        Proc6(PtrParIn->EnumComp, &NextRecord.EnumComp);
        NextRecord.PtrComp = PtrGlb->PtrComp;
        Proc7(NextRecord.IntComp, 10, &NextRecord.IntComp);
    }
    else
    {
        *PtrParIn = NextRecord;
    }
}

// Loops until EnumLoc is Ident1, which happens only when Char1Glob is 'A'. Proc5 sets 'A' at the
// top of each pass, so the loop ends on its first turn. With *IntParIO = 3 and IntGlob = 5, it
// stores 12 - 5 = 7.
void Dhrystone::Proc2(OneToFifty* IntParIO)
{
    OneToFifty IntLoc = *IntParIO + 10;
    Enumeration EnumLoc = Ident2; // the published code reads it unset when Char1Glob != 'A'
    for (;;)
    {
        if (Char1Glob == 'A')
        {
            --IntLoc;
            *IntParIO = IntLoc - IntGlob;
            EnumLoc = Ident1;
        }
        if (EnumLoc == Ident1)
        {
            break;
        }
    }
}

// Stores PtrGlb->PtrComp through the out pointer, then sets PtrGlb->IntComp to 10 + 2 + IntGlob
// through Proc7.
void Dhrystone::Proc3(Record** PtrParOut)
{
    if (PtrGlb != nullptr)
    {
        *PtrParOut = PtrGlb->PtrComp;
    }
    else
    {
        IntGlob = 100;
    }
    Proc7(10, IntGlob, &PtrGlb->IntComp);
}

// BoolLoc is computed and then dropped. Only Char2Glob = 'B' is kept, which makes Loop's letter
// loop run for 'A' and 'B'.
void Dhrystone::Proc4()
{
    bool BoolLoc = Char1Glob == 'A';
    BoolLoc |= BoolGlob;
    Char2Glob = 'B';
}

void Dhrystone::Proc5()
{
    Char1Glob = 'A';
    BoolGlob = false;
}

// First stores EnumParIn, or Ident4 when it is not Ident3, and then the switch overrides it. For
// example, Ident3 becomes Ident2 and Ident1 stays Ident1, while Ident4 keeps the value stored
// before the switch.
void Dhrystone::Proc6(Enumeration EnumParIn, Enumeration* EnumParOut)
{
    *EnumParOut = EnumParIn;
    if (!Func3(EnumParIn))
    {
        *EnumParOut = Ident4;
    }
    switch (EnumParIn)
    {
    case Ident1:
        *EnumParOut = Ident1;
        break;
    case Ident2:
        *EnumParOut = IntGlob > 100 ? Ident1 : Ident4;
        break;
    case Ident3:
        *EnumParOut = Ident2;
        break;
    case Ident4:
        break;
    case Ident5:
        *EnumParOut = Ident3;
        break;
    }
}

// Loop passes IntParI1 = 3 and IntParI2 = 7, so IntLoc is 8. The writes touch Array1Par[8], [9]
// and [38] and Array2Par rows 8 and 28, all inside the 51-element bounds.
void Dhrystone::Proc8(Array1Dim Array1Par, Array2Dim Array2Par, OneToFifty IntParI1,
                      OneToFifty IntParI2)
{
    OneToFifty IntLoc = IntParI1 + 5;
    Array1Par[IntLoc] = IntParI2;
    Array1Par[IntLoc + 1] = Array1Par[IntLoc];
    Array1Par[IntLoc + 30] = IntLoc;
    for (OneToFifty IntIndex = IntLoc; IntIndex <= IntLoc + 1; ++IntIndex)
    {
        Array2Par[IntLoc][IntIndex] = IntLoc;
    }
    // This cell gains 1 on every pass, so after a run Array2Glob[8][7] holds its starting 10 plus
    // the loop count.
    ++Array2Par[IntLoc][IntLoc - 1];
    Array2Par[IntLoc + 20][IntLoc] = Array1Par[IntLoc];
    IntGlob = 5;
}

// Loop passes the two fixed strings. StrParI1[1] is 'H' and StrParI2[2] is 'R', so Func1 returns
// Ident1 at once and CharLoc becomes 'A'. Neither the W-to-Z test nor the 'X' test holds, and
// strcmp finds '1' below '2', so the result is false.
bool Dhrystone::Func2(const String30 StrParI1, const String30 StrParI2)
{
    OneToThirty IntLoc = 1;
    CapitalLetter CharLoc = '\0'; // the published code leaves it unset when the loop skips
    // The loop ends only when Func1 sees different characters; equal characters would repeat it
    // forever.
    while (IntLoc <= 1)
    {
        if (Func1(StrParI1[IntLoc], StrParI2[IntLoc + 1]) == Ident1)
        {
            CharLoc = 'A';
            ++IntLoc;
        }
    }
    if (CharLoc >= 'W' && CharLoc <= 'Z')
    {
        IntLoc = 7;
    }
    if (CharLoc == 'X')
    {
        return true;
    }
    if (std::strcmp(StrParI1, StrParI2) > 0)
    {
        IntLoc += 7;
        return true;
    }
    return false;
}

// Proc0's measured loop.
void Dhrystone::Loop(long loops)
{
    OneToFifty IntLoc1 = 0;
    OneToFifty IntLoc2 = 0;
    OneToFifty IntLoc3 = 0;
    Enumeration EnumLoc = Ident1;
    String30 String1Loc;
    String30 String2Loc;
    // String1Loc is set once here, while String2Loc is refilled on each pass inside the loop.
    std::strcpy(String1Loc, "DHRYSTONE PROGRAM, 1'ST STRING");
    for (long i = 0; i < loops; ++i)
    {
        Proc5();
        Proc4();
        IntLoc1 = 2;
        IntLoc2 = 3;
        std::strcpy(String2Loc, "DHRYSTONE PROGRAM, 2'ND STRING");
        EnumLoc = Ident2;
        BoolGlob = !Func2(String1Loc, String2Loc);
        // Runs once per pass: IntLoc1 goes from 2 to 3, and IntLoc3 ends as 7.
        while (IntLoc1 < IntLoc2)
        {
            IntLoc3 = 5 * IntLoc1 - IntLoc2;
            Proc7(IntLoc1, IntLoc2, &IntLoc3);
            ++IntLoc1;
        }
        Proc8(Array1Glob, Array2Glob, IntLoc1, IntLoc3);
        Proc1(PtrGlb);
        // Char2Glob is 'B'. Func1 gives Ident1 for both letters against 'C' while EnumLoc is
        // Ident2, so Proc6 is not called.
        for (char CharIndex = 'A'; CharIndex <= Char2Glob; ++CharIndex)
        {
            if (EnumLoc == Func1(CharIndex, 'C'))
            {
                Proc6(Ident1, &EnumLoc);
            }
        }
        // With IntLoc1 = 3 and IntLoc2 = 3, IntLoc3 becomes 9 and IntLoc2 becomes 3, then 7 * 6 -
        // 3 = 39.
        IntLoc3 = IntLoc2 * IntLoc1;
        IntLoc2 = IntLoc3 / IntLoc1;
        IntLoc2 = 7 * (IntLoc3 - IntLoc2) - IntLoc1;
        Proc2(&IntLoc1);
    }
}

// The loops' time: what the clock shows around them, less the cost of two clock reads.
double timeLoops(Dhrystone& d, long loops, const BenchSettings& settings)
{
    const double nullStart = benchSeconds(settings);
    const double nullTime = benchSeconds(settings) - nullStart;
    const double start = benchSeconds(settings);
    d.Loop(loops);
    return benchSeconds(settings) - start - nullTime;
}

} // namespace

// Builds the two linked records and the per-run globals, then times the loop. It prints a rating
// only when the run lasted at least kShortestRatedRun seconds.
int runDhrystone(const BenchSettings& settings)
{
    Record glb = {};
    Record glbNext = {};
    Dhrystone d;
    d.PtrGlbNext = &glbNext;
    d.PtrGlb = &glb;
    glb.PtrComp = d.PtrGlbNext;
    glb.Discr = Ident1;
    glb.EnumComp = Ident3;
    glb.IntComp = 40;
    std::strcpy(glb.StringComp, "DHRYSTONE PROGRAM, SOME STRING");
    d.Array2Glob[8][7] = 10; // missing in the first published program

    const long loops = settings.dhrystoneLoops;
    const double benchTime = timeLoops(d, loops, settings);
    // Keeps the loop's results alive for the optimizer.
    volatile int sink = d.IntGlob + d.Array2Glob[8][7] + glb.IntComp;
    (void)sink;

    if (benchTime < kShortestRatedRun)
    {
        benchPrint("Runtime < 2 sec. Abort run. Please re-run and enter\n");
        benchPrint("                 larger number of loops.\n");
        return 1;
    }
    // For example, 10000000 loops in 4 s give 2500000 dhrystones per second, and 2500000 / 1757
    // gives a rating of 1422.9.
    const double perSecond = loops / benchTime;
    const double mips = perSecond / kVax780Dhrystones;
    benchPrint("Dhrystone( %s) time for %ld passes = %7.1lf\n", kVersion, loops, benchTime);
    benchPrint("Register option selected?  NO\n");
    const char* option = "Register option not selected.";
    benchPrint("This machine benchmarks at %10.1lf dhrystones/second\n", perSecond);
    benchPrint("ARM MIPS rating = %10.3lf\n\n", mips);
    benchPrint("\n");
    benchPrint("Dhrystone Benchmark, Version %s (Language: C)\n", kVersion);
    benchPrint("%s\n", option);
    benchPrint("Number of loops: %ld\n", loops);
    benchPrint("Runtime (sec): %8.1lf\n", benchTime);
    benchPrint("Dhrystones/sec: %10.1lf\n", perSecond);
    benchPrint("ARM MIPS rating: %10.3lf\n", mips);
    return 0;
}

} // namespace Navtask
} // namespace Vantrel
