/*
 * Declares the abstract settings store that the logging set-up reads its switches through. Each
 * read takes a property name and the value to give back when the property cannot be read, and each
 * write stores one typed value under a name. How a read or a write fails is left to each
 * implementation.
 */
#pragma once

// Typed reads with defaults (and writes) of the host's settings.

#include <cstdint>
#include <string>

namespace Vantrel
{
namespace Navtask
{

class IPropertyBag
{
public:
    // Virtual, so deleting a bag through an IPropertyBag pointer runs the implementation's
    // destructor.
    virtual ~IPropertyBag() = default;

    virtual std::wstring readString(const std::wstring& propertyName,
                                    const std::wstring& defaultValue) = 0;
    virtual bool readBool(const std::wstring& propertyName, bool defaultValue) = 0;
    virtual std::int32_t readInt(const std::wstring& propertyName, std::int32_t defaultValue) = 0;
    virtual std::uint32_t readUInt(const std::wstring& propertyName,
                                   std::uint32_t defaultValue) = 0;
    virtual double readDouble(const std::wstring& propertyName, double defaultValue) = 0;
    virtual void writeDouble(const std::wstring& propertyName, double value) = 0;
    virtual void writeInt(const std::wstring& propertyName, std::int32_t value) = 0;
    virtual void writeUInt(const std::wstring& propertyName, std::uint32_t value) = 0;
    virtual void writeBool(const std::wstring& propertyName, bool value) = 0;
    virtual void writeString(const std::wstring& propertyName, const std::wstring& value) = 0;
};

} // namespace Navtask
} // namespace Vantrel
