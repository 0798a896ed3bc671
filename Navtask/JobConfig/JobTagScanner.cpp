/*
 * Splits the job text at "<" and ">" and hands each piece, with its kind and file offset, to the
 * handler as soon as it is found. One pass keeps a mode (normal text, comment or CDATA body, or
 * waiting for the boundary that ends an error token) and mark, the offset of the last boundary,
 * from which every piece is cut. Each handler result is kept, and the first negative one stops the
 * pass.
 */
#include "Navtask/JobConfig/JobTagScanner.h"

namespace Vantrel
{
namespace Navtask
{

namespace
{

constexpr std::string_view kCommentOpen = "<!--";
constexpr std::string_view kCdataOpen = "<![CDATA[";
constexpr std::size_t kCommentClose = 2; // "--" before the ">"
constexpr std::size_t kCdataClose = 2;   // "]]" before the ">"
constexpr std::size_t kNone = std::string_view::npos;

class TagScanner
{
public:
    TagScanner(std::string_view text, const TagHandler& handler) : text(text), handler(handler) {}

    int run()
    {
        // normal may move i onto the last character of a comment or CDATA opener; the loop's
        // increment resumes just after it.
        for (std::size_t i = 0; i < text.size() && result >= 0; ++i)
        {
            switch (mode)
            {
            case Mode::Normal:
                i = normal(i);
                break;
            case Mode::Comment:
                closeBody(i, kCommentOpen.size(), kCommentClose, '-', TAG_COMMENT);
                break;
            case Mode::Cdata:
                closeBody(i, kCdataOpen.size(), kCdataClose, ']', TAG_CHAR);
                break;
            case Mode::ErrorPending:
                if (text[i] == '<' || text[i] == '>')
                {
                    handError(i);
                }
                break;
            }
        }
        if (result >= 0)
        {
            leftOpen();
        }
        // Positive results such as warnings are not passed on.
        return result < 0 ? result : 0;
    }

private:
    enum class Mode
    {
        Normal,
        Comment,
        Cdata,
        ErrorPending
    };

    // Returns the index of the last character it consumed.
    std::size_t normal(std::size_t i)
    {
        if (text[i] == '<')
        {
            return open(i);
        }
        if (text[i] == '>')
        {
            close(i);
        }
        return i;
    }

    std::size_t open(std::size_t i)
    {
        if (inTag)
        {
            pendError();
            return i;
        }
        // Text since the last boundary goes out as character data, "xy" in "<a>xy<b>"; nothing
        // goes out when the two boundaries touch, or before the first "<", where mark is still
        // kNone.
        if (mark != kNone && i > mark + 1)
        {
            hand(TAG_CHAR, mark + 1, i);
        }
        mark = i;
        if (text.substr(i, kCommentOpen.size()) == kCommentOpen)
        {
            mode = Mode::Comment;
            return i + kCommentOpen.size() - 1;
        }
        if (text.substr(i, kCdataOpen.size()) == kCdataOpen)
        {
            mode = Mode::Cdata;
            return i + kCdataOpen.size() - 1;
        }
        inTag = true;
        return i;
    }

    void close(std::size_t i)
    {
        if (!inTag)
        {
            pendError();
            return;
        }
        inTag = false;
        std::size_t start = mark + 1;
        mark = i;
        std::string_view tag = text.substr(start, i - start);
        // The end tag of "<a/>" follows only when the handler accepted the start tag.
        if (!tag.empty() && tag.back() == '/')
        {
            tag.remove_suffix(1);
            if (handTag(TAG_START, start, tag) >= 0)
            {
                handTag(TAG_END, start, tag);
            }
        }
        else if (!tag.empty() && tag.front() == '/')
        {
            handTag(TAG_END, start + 1, tag.substr(1));
        }
        else
        {
            handTag(TAG_START, start, tag);
        }
    }

    // A ">" ends the body when the closing pair stands before it, after the opener.
    void closeBody(std::size_t i, std::size_t openSize, std::size_t closeSize, char closeChar,
                   TagKind kind)
    {
        // The length test keeps the closing pair off the opener: "<!-->" does not close, since 4 <
        // 0 + 4 + 2; "<!---->" closes with an empty body, which is not handed.
        if (text[i] != '>' || i < mark + openSize + closeSize || text[i - 1] != closeChar ||
            text[i - 2] != closeChar)
        {
            return;
        }
        std::size_t start = mark + openSize, end = i - closeSize;
        if (end > start)
        {
            hand(kind, start, end);
        }
        mode = Mode::Normal;
        mark = i;
    }

    void pendError()
    {
        mode = Mode::ErrorPending;
        errorStart = mark == kNone ? 0 : mark + 1;
    }

    // The boundary that ends an error token starts afresh.
    void handError(std::size_t i)
    {
        hand(TAG_ERROR, errorStart, i);
        mode = Mode::Normal;
        // The ending "<" or ">" is a fresh boundary; in "<a <b>" the error token is "a <b", ended
        // by the ">", after which no tag is open.
        inTag = text[i] == '<';
        mark = i;
    }

    void leftOpen()
    {
        if (mode == Mode::ErrorPending)
        {
            hand(TAG_ERROR, errorStart, text.size());
        }
        else if (mode != Mode::Normal || inTag)
        {
            // An unfinished tag, comment or CDATA goes out whole from its "<"; text after the last
            // ">" is not handed.
            hand(TAG_ERROR, mark, text.size());
        }
    }

    void hand(TagKind kind, std::size_t start, std::size_t end)
    {
        handTag(kind, start, text.substr(start, end - start));
    }

    int handTag(TagKind kind, std::size_t offset, std::string_view tag)
    {
        // Each call overwrites result, which the loop condition and the "/>" case read.
        result = handler(ScannedTag{kind, offset, tag});
        return result;
    }

    std::string_view text;
    const TagHandler& handler;
    Mode mode = Mode::Normal;
    bool inTag = false;
    std::size_t mark = kNone; // the last "<" or ">"
    std::size_t errorStart = 0;
    int result = 0;
};

} // namespace

int scanJobTags(std::string_view text, const TagHandler& handler)
{
    return TagScanner(text, handler).run();
}

} // namespace Navtask
} // namespace Vantrel
