// The parser's report and trace lines: exact texts, codes, lines and columns.
#include "JobParseFixture.h"

namespace Vantrel
{
namespace Navtask
{
namespace
{

using JobReports = JobParseFixture;
using Lines = std::vector<std::string>;

// Builds the exact error line the parser is expected to write: the code, then the 1-based line and
// column, then the message after one space. With an empty message the line ends in that space, as
// the -2 case expects.
std::string error(int code, int line, int col, const std::string& message)
{
    return "*** SYNPARSER: E=" + std::to_string(code) + " in file XML CFG line(" +
           std::to_string(line) + ") col(" + std::to_string(col) + ") " + message;
}

// Lines count through comments and multi-line tags; the empty-element tag handed over twice
// does not count its line ends twice.
TEST_F(JobReports, LineAndColumnOfTheOffendingToken)
{
    EXPECT_EQ(parse("<vngps>\n"
                    "<!-- a comment\n"
                    "over two lines -->\n"
                    "<vnl RfType=\"VN_RF_DUNE7\"\n"
                    "     PadNum=\"300\"/>\n"
                    "<hal acPortName=\"never\"/>\n"),
              JOB_BAD_VALUE);
    EXPECT_EQ(lines, Lines{error(-3, 5, 13, "token parameter PadNum is fail")});
    // RfType comes before the failing PadNum in the same tag, and the 1 it set is still there, so
    // values read before an error stay stored.
    EXPECT_EQ(context.jobConfig.rfType, 1u);
    EXPECT_STREQ(hal->acPortName, ""); // the error ended the parse
}

// One row: the input text, the status parse must return, and the single report line it must
// produce.
struct ErrorCase
{
    std::string text;
    int code;
    std::string line;
};

TEST_F(JobReports, EachErrorCode)
{
    // Columns point at the offending piece. For -3 it is the value's opening quote (column 20).
    // For "missed vngps token" it is the first tag's name (column 2). For an unclosed tag it is
    // its "<" (column 8), and for an unknown attribute it is the name (column 13). For -15 it is
    // column 9, just after "<": the tag text is 16 + 1010 + 1 = 1027 characters.
    const ErrorCase cases[] = {
        {"<vngps><hal acPortName=\"COM1/>", JOB_BAD_TEXT, error(-2, 1, 24, "")},
        {"<vngps><vnl PadNum=\"1.2.3\"/>", JOB_BAD_VALUE,
         error(-3, 1, 20, "token parameter PadNum is fail")},
        {"<job id=\"J\"/>", JOB_BAD_VALUE, error(-3, 1, 2, "missed vngps token")},
        {"<vngps>\n  hello <vnl/>", JOB_BAD_TOKEN, error(-4, 2, 3, "unexpected token")},
        {"<vngps>\n<vnl/>\n<\"vnl\"/>", JOB_BAD_TOKEN, error(-4, 3, 2, "unexpected token")},
        {"<vngps> > </vngps>", JOB_BAD_TOKEN, error(-4, 1, 8, "error in XML token")},
        {"<vngps><vnl <hal/>", JOB_BAD_TOKEN, error(-4, 1, 9, "error in XML token")},
        {"<vngps><vnl", JOB_BAD_TOKEN, error(-4, 1, 8, "error in XML token")},
        {"<vngps><vnl Bogus=\"1\"/>", JOB_MISSED_ATTRIBUTE, error(-5, 1, 13, "missed attribute")},
        {"<vngps><vnl \"x\"/>", JOB_MISSED_ATTRIBUTE, error(-5, 1, 13, "missed attribute")},
        {"<vngps><hal acPortName=\"" + std::string(1010, 'a') + "\"/>", JOB_TAG_TOO_LONG,
         error(-15, 1, 9, "parse string is too long.Increase internal buf")},
    };
    for (const ErrorCase& row : cases)
    {
        // Lines are cleared on each row, so each row is checked against its own report only.
        lines.clear();
        EXPECT_EQ(parse(row.text), row.code) << row.text;
        EXPECT_EQ(lines, Lines{row.line}) << row.text;
    }
}

TEST_F(JobReports, TagOfMaximumLengthIsRead)
{
    // The string "hal acPortName=\"\"" is 17 characters, so 1006 letters make the tag text exactly
    // 1023 characters. That length is read, while the 1027 characters in EachErrorCode are
    // rejected.
    std::string name(1023 - std::string("hal acPortName=\"\"").size(), 'a');
    EXPECT_EQ(parse("<vngps><hal acPortName=\"" + name + "\"/>"), JOB_OK);
    // The long value is cut on copy, and only its first 63 characters reach acPortName.
    EXPECT_EQ(std::string(hal->acPortName), name.substr(0, 63));
}

// A task body and the tail its missed-value report must end with; the message names the element
// that read it.
struct MissedValueCase
{
    const char* body; // inside a task of the job "J"
    const char* message;
};

TEST_F(JobReports, MissedValueMessageOfEachElement)
{
    // Pos and freq inside asst both report TaskAsst. On req_pos, the fixcount, validfix and
    // duration_sec attributes report StopAfter, while period reports TaskReq.
    const MissedValueCase cases[] = {
        {"<hal acPortName/>", "HAL missed attrib value"},
        {"<vnl RfType=/>", "VNL missed attrib value"},
        {"<task id=7/>", "Task missed attrib value"},
        {"<asst><pos Lat/></asst>", "TaskAsst missed attrib value"},
        {"<asst><freq unc_ppb=x/></asst>", "TaskAsst missed attrib value"},
        {"<startup ignore_pos=/>", "TaskStartup missed attrib value"},
        {"<features sbas_priority/>", "TaskFeature missed attrib value"},
        {"<far_start enabled = 1/>", "TaskFarStart missed attrib value"},
        {"<req_pos fixcount/>", "StopAfter missed attrib value"},
        {"<req_pos validfix=/>", "StopAfter missed attrib value"},
        {"<req_pos duration_sec/>", "StopAfter missed attrib value"},
        {"<req_pos period/>", "TaskReq missed attrib value"},
        {"<req_ftest PRN/>", "TaskReq missed attrib value"},
    };
    for (const MissedValueCase& row : cases)
    {
        lines.clear();
        EXPECT_EQ(parseInTask(row.body), JOB_MISSED_ATTRIBUTE) << row.body;
        ASSERT_EQ(lines.size(), 1u) << row.body;
        // Columns differ per body, so only the code and the message tail are compared.
        EXPECT_NE(lines[0].find(std::string("E=-5 ")), std::string::npos) << lines[0];
        EXPECT_EQ(lines[0].substr(lines[0].size() - std::string(row.message).size()), row.message)
            << row.body;
    }
    lines.clear();
    // Column 15 is the "/" right after "id", where the value was due.
    EXPECT_EQ(parse("<vngps><job id/></vngps>"), JOB_MISSED_ATTRIBUTE);
    EXPECT_EQ(lines, Lines{error(-5, 1, 15, "Job missed attrib value")});
}

// Trace level -1: errors only. Warnings still set the status.
TEST_F(JobReports, WarningsAreSilentAtTraceLevelMinusOne)
{
    // A job whose id is not the one asked for is skipped with JOB_WARNING, yet at the default
    // trace level no line is written.
    EXPECT_EQ(parse("<vngps><job id=\"other\"/></vngps>"), JOB_WARNING);
    EXPECT_TRUE(lines.empty());
}

TEST_F(JobReports, ErrorsGoToTheStandardOutputWithoutASink)
{
    // With no output sink, the error line goes to standard output with a trailing newline. Column
    // 8 is where "oops" begins.
    context.jobParser.output.clear();
    ::testing::internal::CaptureStdout();
    parse("<vngps>oops<vnl/>");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), error(-4, 1, 8, "unexpected token") + "\n");
}

TEST_F(JobReports, TraceLinesAtTraceLevelZero)
{
    const std::string text = "<vngps><job id=\"J\"><task id=\"t\"/></job>"
                             "<job id=\"K\"/><!--c--></vngps>";
    // At trace level 0, START, END and comment lines give the scanner's piece kind (1, 0, 4). Attr
    // and Data give the tokenizer's type (6, 3), in the order listed in the scanner and tokenizer
    // tests. The skipped job K is warned about at its own start column 41, and its END line keeps
    // column 41 because the empty-element tag is handed over twice at one offset. "</job>" ends at
    // column 36, the name after "</".
    EXPECT_EQ(parse(text, "J", 0), JOB_WARNING);
    const std::string at = " in file XML CFG ";
    EXPECT_EQ(lines, (Lines{
                         "*** START: Token 1 = \"vngps\" (len=5)" + at + "line(1) col(2)",
                         "*** START: Token 1 = \"job id=\"J\"\" (len=10)" + at + "line(1) col(9)",
                         "***      : Attr  6 \"id\" (idx=0,len=2)" + at + "line(1) col(13)",
                         "***      : Data  3 \"J\" (idx=-1,len=1)" + at + "line(1) col(16)",
                         "***  INIT: Job \"J\"",
                         "*** START: Token 1 = \"task id=\"t\"\" (len=11)" + at + "line(1) col(21)",
                         "***  INIT: Task \"J\" cnt 0",
                         "***      : Attr  6 \"id\" (idx=0,len=2)" + at + "line(1) col(26)",
                         "***      : Data  3 \"t\" (idx=-1,len=1)" + at + "line(1) col(29)",
                         "***   END: Token 0 = \"task id=\"t\"\" (len=11)" + at + "line(1) col(21)",
                         "***   END: Token 0 = \"job\" (len=3)" + at + "line(1) col(36)",
                         "*** START: Token 1 = \"job id=\"K\"\" (len=10)" + at + "line(1) col(41)",
                         "***      : Attr  6 \"id\" (idx=0,len=2)" + at + "line(1) col(45)",
                         "***      : Data  3 \"K\" (idx=-1,len=1)" + at + "line(1) col(48)",
                         "*** SYNPARSER: W=13" + at +
                             "line(1) col(41) token job K is skipped, where "
                             "JobXmlConfig J",
                         "START token \"job\" is skipped",
                         "***   END: Token 0 = \"job id=\"K\"\" (len=10)" + at + "line(1) col(41)",
                         "***   !--: Token 4 = \"c\" (len=1)" + at + "line(1) col(57)",
                         "***   END: Token 0 = \"vngps\" (len=5)" + at + "line(1) col(63)",
                     }));
}

TEST_F(JobReports, LimitWarningsAtTraceLevelZero)
{
    std::string requests;
    // One request more than the limit, so exactly the last one is dropped.
    for (int i = 0; i < kMaxTaskRequests + 1; ++i)
    {
        requests += "<req_cntin/>";
    }
    std::string text = "<vngps><job id=\"J\"><task>" + requests + "</task></job></vngps>";
    EXPECT_EQ(parse(text, "J", 0), JOB_WARNING);
    // The position of the last "<" in the text: +1 skips "<" and +1 turns the 0-based offset into
    // a 1-based column.
    int col = static_cast<int>(text.find("<req_cntin/></task>")) + 2;
    Lines warnings;
    // Trace level 0 also writes START and END lines, so only the SYNPARSER lines are kept for the
    // check.
    for (const std::string& line : lines)
    {
        if (line.find("SYNPARSER") != std::string::npos)
        {
            warnings.push_back(line);
        }
    }
    EXPECT_EQ(warnings,
              Lines{"*** SYNPARSER: W=13 in file XML CFG line(1) col(" + std::to_string(col) +
                    ") task has more than 10 requests: req_cntin is dropped"});
}

} // namespace
} // namespace Navtask
} // namespace Vantrel
