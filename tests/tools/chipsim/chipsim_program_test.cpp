// The terminal program: on the master side of a pseudo-terminal, as tools/pty/comport.py runs it,
// it answers the identification query that a port opened on the other side sends.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ProgramOnTerminal.h"

namespace
{

using ChipSimTestKit::ProgramOnTerminal;

const int kAnswerWaitMs = 5000;

std::vector<unsigned char> identificationQuery()
{
    std::vector<unsigned char> q(16, 0x80);
    for (unsigned char b : {0xFF, 0x00, 0xFD, 0xC0, 0x00, 0xFC})
    {
        q.push_back(b);
    }
    return q;
}

TEST(ChipSimProgram, AnswersTheIdentificationQueryOnATerminal)
{
    ProgramOnTerminal program({"--chip-id=0x200E87F2"});
    ASSERT_TRUE(program.started());
    program.write(identificationQuery());
    const std::vector<unsigned char> answer = program.read(10, kAnswerWaitMs);
    ASSERT_EQ(answer.size(), 10u);
    EXPECT_EQ(answer, (std::vector<unsigned char>{0xFE, 0x00, 0xFD, 0xC0, 0x00, 0xF2, 0x87, 0x0E,
                                                  0x20, 0xFC}));
}

TEST(ChipSimProgram, SendsHeartbeatsOnRealTime)
{
    ProgramOnTerminal program({});
    ASSERT_TRUE(program.started());
    // The bring-up's heartbeat start: global command 2, phase all ones.
    program.write({0xFE, 0x00, 0xFD, 0x6F, 0x02, 0x00, 0x04, 0xFF, 0xFF, 0x00, 0x5B, 0xFC});
    const std::vector<unsigned char> beat = program.read(28, kAnswerWaitMs);
    ASSERT_EQ(beat.size(), 28u); // five words
    EXPECT_EQ(beat[3], 0x6F);
    EXPECT_EQ(beat[4], 11);
}

TEST(ChipSimProgram, RefusesAnUnknownOption)
{
    const std::string command = std::string(VN_CHIPSIM_PROGRAM) + " --no-such-option 2>/dev/null";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
}

} // namespace
