// Command lines as a model writes them for the command tool: the shell parser must read any
// text without crashing, hanging or recursing without bound, and the risk assessment built
// on it must rate whatever it is given.
#include "fuzz_support.h"
#include "tools/risk.h"
#include "tools/shell_parse.h"

using namespace tovi;

namespace {

size_t walk(const tools::shell::Script& s);

size_t walkWord(const tools::shell::Word& w) {
  size_t n = w.literal().size();
  for (const auto& p : w.parts) {
    if (p.body) n += walk(*p.body);
  }
  return n;
}

size_t walk(const tools::shell::Script& s) {
  size_t n = 0;
  for (const auto& pipe : s.pipelines) {
    for (const auto& c : pipe.commands) {
      for (const auto& w : c.assignments) n += walkWord(w);
      for (const auto& w : c.words) n += walkWord(w);
      for (const auto& r : c.redirects) {
        n += walkWord(r.target) + (r.writes() ? 1 : 0);
        if (r.hereDoc) n += walkWord(r.hereDoc->body);
      }
      if (c.body) n += walk(*c.body);
    }
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input = fuzz::asText(data, size);
  tools::shell::ParseResult parsed = tools::shell::parse(input);
  (void)walk(parsed.script);

  static const auto assessor = tools::NewRiskAssessor();
  tools::RiskAssessment a = assessor->AssessTool(
      "execute_command", tools::Params{{"command", std::string(input)}, {"work_dir", "/tmp"}});
  if (a.Reason.empty() || tools::String(a.Level) == "unknown") __builtin_trap();
  return 0;
}
