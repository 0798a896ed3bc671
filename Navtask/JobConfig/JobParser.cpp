/*
 * Runs the job-file parser over the context's job text. run feeds each tag that the scanner finds
 * to parseTag, which turns control characters into blanks, tokenizes the tag against the current
 * keyword table and hands its first keyword to dispatch. The attribute loop reads name="value"
 * pairs, converts each one by its row in the element table and stores it into the given record.
 * The tokenizer member points to a tokenizer only while parseTag runs, so readAttributes,
 * expectValue and nextSkippingLineEnds work only inside it. Parser state lives in the context, and
 * resetParser clears it while keeping its two sinks.
 */
#include "Navtask/JobConfig/JobParser.h"

#include "Navtask/JobConfig/JobParse.h"

#include <cctype>

namespace Vantrel
{
namespace Navtask
{

namespace
{

constexpr std::size_t kTagBufferSize = 1024; // a tag's text and its terminator

bool isLineEnd(const Token& token)
{
    return token.type == TokenType::Delimiter && token.text == "\n";
}
bool isEquals(const Token& token)
{
    return token.type == TokenType::Delimiter && token.text == "=";
}

// Every control character but the line feed reads as a blank.
std::string blankControls(std::string_view text)
{
    std::string buffer(text);
    for (char& c : buffer)
    {
        // Example: "a\tb\r\n" becomes "a b \n"; the line feed stays because nextSkippingLineEnds
        // recognises it as a line-end delimiter token.
        if (c != '\n' && std::iscntrl(static_cast<unsigned char>(c)))
        {
            c = ' ';
        }
    }
    return buffer;
}

} // namespace

void resetParser(HostContext& context, int traceLevel)
{
    JobParserState& state = context.jobParser;
    // The sinks are moved out before the state is replaced by a default one, and moved back after.
    // A reset therefore keeps the host's output and HAL value handlers while every other field
    // returns to its default.
    JobReportSink output = std::move(state.output);
    HalValueSink halValueSink = std::move(state.halValueSink);
    state = JobParserState{};
    state.traceLevel = traceLevel;
    state.output = std::move(output);
    state.halValueSink = std::move(halValueSink);
}

void parseJobText(HostContext& context)
{
    JobParse(context).run();
}

// spareHal and spareRunner are declared before hal and runner, so they are built first and the
// dereference is valid when each reference is bound; each spare exists only when the context has
// no object of its own.
JobParse::JobParse(HostContext& context)
    : context(context), state(context.jobParser),
      reporter(context.jobParser, context.traceName, context.jobText),
      spareHal(context.halSettings ? nullptr : std::make_unique<HalSettings>()),
      spareRunner(context.taskRunner ? nullptr : std::make_unique<TaskRunner>()),
      hal(context.halSettings ? *context.halSettings : *spareHal),
      runner(context.taskRunner ? *context.taskRunner : *spareRunner)
{
}

void JobParse::run()
{
    scanJobTags(context.jobText, [this](const ScannedTag& tag) { return parseTag(tag); });
}

int JobParse::parseTag(const ScannedTag& tag)
{
    // The limit keeps room for a terminator: a 1023-character tag is parsed, and a 1024-character
    // one is reported.
    if (tag.text.size() >= kTagBufferSize)
    {
        return reporter.report(JOB_TAG_TOO_LONG, tag.offset,
                               "parse string is too long.Increase internal buf");
    }
    if (tag.text.empty())
    {
        return JOB_OK;
    }
    std::string buffer = blankControls(tag.text);
    // Character data between tags is not traced, but it is still tokenized below.
    if (tag.kind != TAG_CHAR)
    {
        traceTag(tag, buffer);
    }
    if (tag.kind == TAG_COMMENT)
    {
        return JOB_OK;
    }
    if (tag.kind == TAG_ERROR)
    {
        return reporter.report(JOB_BAD_TOKEN, tag.offset, "error in XML token");
    }

    // The tokenizer lives on this stack frame, and the member points to it only until the reset
    // below, so any attribute reading during dispatch uses this tag's tokens alone.
    JobTokenizer tagTokenizer(buffer, tag.offset, state.delimiters, state.commentChar, reporter);
    tokenizer = &tagTokenizer;
    int result = JOB_OK;
    // Delimiters are skipped, and the first other token decides the tag before the loop ends: a
    // keyword goes to dispatch, an error passes its code on, an end or a "!" comment gives JOB_OK,
    // and anything else is reported.
    for (;;)
    {
        Token token = tagTokenizer.next(currentKeywords());
        if (token.type == TokenType::Delimiter)
        {
            continue;
        }
        if (token.type == TokenType::Keyword)
        {
            result = dispatch(static_cast<TagKind>(tag.kind), token.index, token);
        }
        else if (token.type == TokenType::Error)
        {
            result = token.code;
        }
        else if (token.type != TokenType::End && token.type != TokenType::Comment)
        {
            result = reporter.report(JOB_BAD_TOKEN, token.offset, "unexpected token");
        }
        break;
    }
    tokenizer = nullptr;
    return result;
}

KeywordTable JobParse::currentKeywords() const
{
    // While an element's attribute table is set in the state, tokens are matched against its
    // attribute names; otherwise they are matched against element names.
    return state.keywords ? attributeKeywords(*state.keywords) : elementKeywords();
}

void JobParse::traceTag(const ScannedTag& tag, const std::string& text)
{
    if (!reporter.tracing())
    {
        return;
    }
    TextPosition at = reporter.position(tag.offset);
    reporter.trace(formatText("*** %s: Token %d = \"%s\" (len=%d) in file %s line(%u) col(%u)",
                              tagKindName(tag.kind), tag.kind, text.c_str(),
                              static_cast<int>(text.size()), reporter.fileName().c_str(), at.line,
                              at.col));
}

void JobParse::traceToken(const char* label, const Token& token)
{
    if (!reporter.tracing())
    {
        return;
    }
    TextPosition at = reporter.position(token.offset);
    reporter.trace(formatText("***      : %s %d \"%s\" (idx=%d,len=%d) in file %s line(%u) col(%u)",
                              label, static_cast<int>(token.type), token.text.c_str(), token.index,
                              static_cast<int>(token.text.size()), reporter.fileName().c_str(),
                              at.line, at.col));
}

int JobParse::readAttributes(int element, void* record, std::uint32_t requestKind)
{
    const ElementDef& def = kElements[element];
    // Stored in the state so that currentKeywords, used by nextSkippingLineEnds, matches the same
    // attribute names while a value is being read.
    state.keywords = &def;
    KeywordTable attributes = attributeKeywords(def);
    for (;;)
    {
        Token token = tokenizer->next(attributes);
        switch (token.type)
        {
        case TokenType::Delimiter:
            continue;
        case TokenType::End:
        case TokenType::Comment: // "!" ends the tag quietly
            return JOB_OK;
        case TokenType::Error:
            return token.code;
        case TokenType::Keyword:
        {
            traceToken("Attr ", token);
            // token.index indexes def.attrs directly, so the keyword table from
            // attributeKeywords(def) must list the rows in the same order.
            int result = handleAttribute(def, def.attrs[token.index], record, requestKind);
            if (result != JOB_OK)
            {
                return result;
            }
            continue;
        }
        case TokenType::Word:
            // A bare word in an open HAL start tag is a free setting name whose value goes to the
            // HAL value sink, not to a table row; a bare word anywhere else is a missed attribute.
            if (element == ELEM_HAL && state.elementState[ELEM_HAL] == TAG_START)
            {
                int result = handleHalValue(token);
                if (result != JOB_OK)
                {
                    return result;
                }
                continue;
            }
            break;
        default:
            break;
        }
        return reporter.report(JOB_MISSED_ATTRIBUTE, token.offset, "missed attribute");
    }
}

int JobParse::handleAttribute(const ElementDef& element, const AttrDef& attr, void* record,
                              std::uint32_t requestKind)
{
    // Example: kinds = 12 (kinds 2 and 3) with requestKind 3 gives 12 & 8, so the row belongs;
    // with requestKind 1, 12 & 2 is 0. A row read on other kinds still has its value checked for
    // form but not converted or stored.
    bool belongs = attr.belongsTo(requestKind);
    if (!belongs && !attr.otherKindsRead)
    {
        return JOB_WARNING; // the request is dropped without a report
    }
    Token value;
    if (!expectValue(value))
    {
        if (value.type == TokenType::Error)
        {
            return value.code;
        }
        return reporter.report(JOB_MISSED_ATTRIBUTE, value.offset,
                               attr.missedValue ? attr.missedValue : element.missedValue);
    }
    if (belongs && attr.store)
    {
        AttrValue converted;
        // The report's own code is dropped and the element's failResult is returned instead, so
        // the same bad value can end one element's parse and be skipped in another. Nothing is
        // stored on failure, so the field keeps its earlier value.
        if (!convertValue(attr, value.text, converted))
        {
            reporter.report(JOB_BAD_VALUE, value.offset,
                            formatText("token parameter %s is fail", attr.name));
            return element.failResult;
        }
        attr.store(record, converted);
    }
    traceToken("Data ", value);
    return JOB_OK;
}

int JobParse::handleHalValue(const Token& name)
{
    traceToken("Addtl", name);
    Token value;
    if (!expectValue(value))
    {
        if (value.type == TokenType::Error)
        {
            return value.code;
        }
        return reporter.report(JOB_MISSED_ATTRIBUTE, value.offset, "Addtl missed attribute");
    }
    // Without a sink the pair is still checked for form, then dropped.
    if (state.halValueSink)
    {
        state.halValueSink(name.text, value.text);
    }
    return JOB_OK;
}

// "=" and a quoted string, line ends allowed around the "=".
bool JobParse::expectValue(Token& value)
{
    // On failure, value holds the token that broke the pattern, so the caller can report at its
    // offset or pass on its error code.
    value = nextSkippingLineEnds();
    if (!isEquals(value))
    {
        return false;
    }
    value = nextSkippingLineEnds();
    return value.type == TokenType::String;
}

Token JobParse::nextSkippingLineEnds()
{
    Token token;
    do
    {
        // Keywords stay those of the current element, so a line end may sit before or after "="
        // without being taken as a missing value.
        token = tokenizer->next(currentKeywords());
    } while (isLineEnd(token));
    return token;
}

} // namespace Navtask
} // namespace Vantrel
