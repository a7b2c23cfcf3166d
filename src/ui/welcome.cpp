#include "ui/welcome.h"

#include <fmt/format.h>

#include "base/text.h"
#include "config/errors.h"
#include "tui/style.h"

namespace tovi::ui {

namespace {

struct WelcomeStyles {
  tui::Style title = tui::Style().bold().foreground("39");
  tui::Style section = tui::Style().bold().foreground("214");
  tui::Style item = tui::Style().foreground("252").paddingLeft(2);
  tui::Style subItem = tui::Style().foreground("246").paddingLeft(4);
  tui::Style hint = tui::Style().foreground("240").italic().paddingLeft(2);
  tui::Style warning = tui::Style().foreground("208").paddingLeft(2);
  tui::Style error = tui::Style().foreground("196").paddingLeft(2);
};

const WelcomeStyles& styles() {
  static const WelcomeStyles s;
  return s;
}

std::string titleLine() {
  return styles().title.render("TOVI Agent - AI-Powered Terminal");
}

const char* kRestartHint =
    "Restart after configuration | Shell commands work normally | Ctrl+C to quit";

}  // namespace

std::string GenerateWelcomeMessage() {
  return generateBasicWelcome();
}

std::string generateBasicWelcome() {
  const auto& s = styles();
  std::string out = titleLine() + "\n\n";
  out += s.warning.render("! Agent not initialized - config file not found or invalid") + "\n\n";
  out += s.section.render(">> Configuration") + "\n";
  out += s.item.render(fmt::format("  Config dir:  /etc/{}/", config::ConfigDirName)) + "\n";
  out += s.item.render(fmt::format("  Config file: /etc/{}/config.json", config::ConfigDirName)) +
         "\n\n";
  out += generateQuickStartSection();
  out += s.hint.render(kRestartHint) + "\n";
  return out;
}

std::string generateQuickStartSection() {
  const auto& s = styles();
  std::string out = s.section.render(">> Quick Start") + "\n";
  out += s.item.render("Create config file to get started:") + "\n";
  out += s.subItem.render(fmt::format("Path: /etc/{}/config.json", config::ConfigDirName)) + "\n";
  out += s.subItem.render(
      R"(Example: {"active_provider":"deepseek","providers":{"deepseek":{"api_key":"your-key"}}})");
  out += "\n\n";
  return out;
}

std::string GenerateConfigErrorWelcome(const Error& err) {
  const auto& s = styles();
  std::string out = titleLine() + "\n\n";
  out += s.section.render(">> Configuration Error") + "\n";
  if (const auto* cfg = as<config::ConfigError>(err)) {
    out += s.error.render("✗ " + cfg->Message) + "\n";
    if (!cfg->Details.empty()) out += s.item.render("  Details: " + cfg->Details) + "\n";
    if (!cfg->Suggestion.empty()) {
      out += "\n" + s.section.render(">> Solution") + "\n";
      for (const auto& line : text::splitLines(cfg->Suggestion)) {
        if (!text::trimSpace(line).empty()) out += s.item.render(line);
        out += "\n";
      }
    }
  } else {
    out += s.error.render("✗ " + err.message()) + "\n\n";
    out += generateQuickStartSection();
  }
  out += "\n" + s.hint.render(kRestartHint) + "\n";
  return out;
}

}  // namespace tovi::ui
