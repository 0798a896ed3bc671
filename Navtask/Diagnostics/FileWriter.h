#pragma once

// The file destination of the logging channels. Copies share one open file and one lock, so
// every channel and thread appends whole texts to the same log.

#include "standins/atl/CriticalSection.h"

#include <windows.h>

#include <boost/shared_ptr.hpp>

#include <ios>
#include <string>

namespace Vantrel
{
namespace Log
{

class FileWriter
{
public:
    // openMode: std::ios_base::app appends, otherwise the file is truncated. The file is shared
    // for reading and writing with other writers and processes. A file that cannot be opened
    // is not reported: texts written to it are dropped.
    FileWriter(const std::wstring& path, std::ios_base::openmode openMode);

    void write(const std::wstring& text) const;
    void operator()(const std::wstring& text) const { write(text); }

    bool isOpen() const;

private:
    struct File;

    boost::shared_ptr<File> stream;
    boost::shared_ptr<ATL::CComAutoCriticalSection> lock;
};

} // namespace Log
} // namespace Vantrel
