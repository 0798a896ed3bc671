#pragma once

// The job file "gpsconfig.xml": a small scanner, tokenizer and element handlers of its own (not
// an XML library: the file's rules are looser in some places and stricter in others, and its
// reports name codes, lines and columns).
//
// Use (the control task, once at start, before the engine exists):
//   resetParser(context, -1);        // -1: only error lines, on the standard output
//   context.jobText = text; context.jobName = name;
//   parseJobText(context);           // fills halSettings, jobConfig and the task runner
//   context.jobParser.status         // the last non-zero report code, 0 when all went well

#include "Navtask/HostContext.h"

namespace Vantrel
{
namespace Navtask
{

// Clears the parser state: element states, status, keyword table (the element names),
// delimiters (blank, "=", line end) and comment character ("!"). The sinks are kept.
void resetParser(HostContext& context, int traceLevel);

// Parses context.jobText. An error ends the parse; what was parsed before stays in effect.
void parseJobText(HostContext& context);

} // namespace Navtask
} // namespace Vantrel
