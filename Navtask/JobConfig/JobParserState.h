#pragma once

// What the job-file parser keeps between calls: its tables, element states, status and the
// sinks it reports to. Lives in the host context; resetParser sets it up.

#include "Navtask/Requests/TaskList.h"

#include <boost/function.hpp>

#include <cstdint>
#include <string>

namespace Vantrel
{
namespace Navtask
{

// The element names in table order; the order gives each element's index.
enum JobElement : int
{
    ELEM_XML,
    ELEM_VNGPS,
    ELEM_JOB,
    ELEM_HAL,
    ELEM_VNL,
    ELEM_POS,
    ELEM_FREQ,
    ELEM_ASST,
    ELEM_STARTUP,
    ELEM_FEATURES,
    ELEM_FAR_START,
    ELEM_TASK,
    ELEM_STOP_AFTER,
    ELEM_REQ_POS_SINGLE,
    ELEM_REQ_POS,
    ELEM_REQ_ASST,
    ELEM_REQ_FTEST,
    ELEM_REQ_CNTIN,
    ELEM_REQ_BENCH,
    ELEM_COUNT
};

// How a piece of text between tag boundaries is handed to the tag parser; an element's state
// is the kind of its last tag (1 open, 0 closed).
enum TagKind : std::uint8_t
{
    TAG_END = 0,
    TAG_START = 1,
    TAG_CHAR = 2,
    TAG_ERROR = 3,
    TAG_COMMENT = 4,
};

// Report codes; the last non-zero one stays as the parser's status.
enum JobParseCode : int
{
    JOB_OK = 0,
    JOB_WARNING = 13,          // an item is skipped, the parse goes on
    JOB_BAD_TEXT = -2,         // a broken string or number
    JOB_BAD_VALUE = -3,        // a value that does not convert, or no root element
    JOB_BAD_TOKEN = -4,        // a token that has no place there
    JOB_MISSED_ATTRIBUTE = -5, // an attribute or its quoted value missing
    JOB_TAG_TOO_LONG = -15,    // a tag longer than the tag buffer
};

struct ElementDef;

// One report or trace line, without its line end.
using JobReportSink = boost::function<void(const std::string& line)>;
// An additional "hal" value: the attribute's name and its value text.
using HalValueSink = boost::function<void(const std::string& name, const std::string& value)>;

struct JobParserState
{
    int traceLevel = -1;                  // -1 prints only errors; 0 and above everything
    const ElementDef* keywords = nullptr; // the keyword table: null for the element names
    std::string delimiters = " =\n";
    char commentChar = '!';
    std::uint8_t elementState[ELEM_COUNT] = {};
    int status = JOB_OK;

    // A request element's record between its start tag and its end tag.
    bool requestOpen = false;
    TaskRequestSpec openRequest = {};

    JobReportSink output;      // null: the standard output
    HalValueSink halValueSink; // null: additional "hal" values go nowhere
};

} // namespace Navtask
} // namespace Vantrel
