#pragma once

// One run of the job-file parser over the job text: the tag parser, the element dispatch and
// the attribute loop. Internal to the job configuration library.

#include "Navtask/HostContext.h"
#include "Navtask/JobConfig/JobElements.h"
#include "Navtask/JobConfig/JobReporter.h"
#include "Navtask/JobConfig/JobTagScanner.h"
#include "Navtask/JobConfig/JobTokenizer.h"

#include <memory>

namespace Vantrel
{
namespace Navtask
{

class JobParse
{
public:
    explicit JobParse(HostContext& context);
    void run();

private:
    // Tag parser (JobParser.cpp).
    int parseTag(const ScannedTag& tag);
    KeywordTable currentKeywords() const;
    void traceTag(const ScannedTag& tag, const std::string& text);
    void traceToken(const char* label, const Token& token);

    // Attribute loop (JobParser.cpp): reads the element's attributes into the record.
    int readAttributes(int element, void* record, std::uint32_t requestKind);
    int handleAttribute(const ElementDef& element, const AttrDef& attr, void* record,
                        std::uint32_t requestKind);
    int handleHalValue(const Token& name);
    bool expectValue(Token& value);
    Token nextSkippingLineEnds();

    // Element dispatch (JobDispatch.cpp).
    int dispatch(TagKind kind, int element, const Token& keyword);
    int startJob(const Token& keyword, TagKind& newState);
    int startTask(const Token& keyword, TagKind& newState);
    int taskElement(TagKind kind, int element, const Token& keyword, TagKind& newState);
    int openAsst(const Token& keyword, TagKind& newState);
    int readAsstChild(int element);
    int openRequest(int element, const Token& keyword, TagKind& newState);
    int closeRequest(int element);
    bool jobOpen() const;
    bool taskOpen() const;
    JobTask& currentTask();

    HostContext& context;
    JobParserState& state;
    JobReporter reporter;
    std::unique_ptr<HalSettings> spareHal;   // when the context holds none
    std::unique_ptr<TaskRunner> spareRunner; // when the context holds none
    HalSettings& hal;
    TaskRunner& runner;
    JobTokenizer* tokenizer = nullptr; // the current tag's
};

} // namespace Navtask
} // namespace Vantrel
