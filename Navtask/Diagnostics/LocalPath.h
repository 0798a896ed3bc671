#pragma once

// The one rule that turns a file entry's "LocalPath_<n>" into a full path, shared by the
// downloader (which stores the file there) and the control task (which reads it).
//
// A name with both a drive and a folder, or containing "%", is a full path: its environment
// variables are expanded and its folders created. Any other name is relative to
// <common application data>\Vantrel: a folder part is kept (and created), a bare file name goes
// under "Xeo Manager". Empty when the path cannot be built (no common application-data folder,
// an expansion or result longer than MAX_PATH).

#include <string>

namespace Vantrel
{

std::wstring resolveLocalPath(const std::wstring& name);

} // namespace Vantrel
