// The "llm" module logger shared by the files of this library, and the value texts
// its log lines use.
#pragma once

#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "logger/logger.h"

namespace tovi::llm {

// Replaces the module's logger (a copy of base named "llm").
void SetLogger(const logger::Logger& base);

namespace detail {

inline logger::ModuleLogger moduleLog{"llm"};

// The name of a JSON value's type as the log lines show it: string, float64, bool,
// []interface {}, map[string]interface {}, <nil>.
std::string typeName(const json::Json& v);
// The sorted member names of an object as [a b c]; [] for anything else.
std::string keysText(const json::Json& v);
// A duration in the form 1.5s, 250ms, 2m3.5s.
std::string durationText(Clock::duration d);

}  // namespace detail
}  // namespace tovi::llm
