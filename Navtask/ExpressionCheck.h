#pragma once

// Guards a platform call whose failure is fatal to the operation: the result is tested right
// after the call and a failure throws a std::runtime_error naming the call. The texts are fixed
// literals chosen when the code is written, never __FILE__ or __LINE__.

#include <stdexcept>
#include <string>

namespace Vantrel
{

[[noreturn]] inline void throwExpressionFailed(const std::string& message, const char* failureText)
{
    throw std::runtime_error(message + "\n" + failureText);
}

// A null pointer or handle, a zero count or BOOL, and a false truth value count as failed.
template <typename T> class ExpressionCheck
{
public:
    ExpressionCheck(const T& result, const char* failureText)
        : result(result), failureText(result ? nullptr : failureText)
    {
    }

    void throwIfFailed() const
    {
        if (failureText)
        {
            throwExpressionFailed(message, failureText);
        }
    }

    const T& result;
    std::string message;
    const char* failureText;
};

// Returns the result when it passes, so a call and its check read as one expression.
template <typename T> T checkExpression(T result, const char* failureText)
{
    ExpressionCheck<T>(result, failureText).throwIfFailed();
    return result;
}

} // namespace Vantrel
