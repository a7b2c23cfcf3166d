#include "ui/confirmation.h"

#include <vector>

#include "base/format.h"
#include "base/text.h"
#include "tui/style.h"

namespace tovi::ui {

void ConfirmationDialog::Show(std::shared_ptr<const ConfirmationRequest> request) {
  Request = std::move(request);
  State = ConfirmationState::Pending;
  SelectedOption = 0;
}

void ConfirmationDialog::Hide() {
  Request.reset();
  State = ConfirmationState::Hidden;
  SelectedOption = 0;
}

std::pair<bool, ConfirmationState> ConfirmationDialog::HandleKey(std::string_view key) {
  if (State != ConfirmationState::Pending) return {false, State};
  if (key == "enter" || key == "y" || key == "Y" || key == " ") {
    State = SelectedOption == 0 ? ConfirmationState::Approved : ConfirmationState::Rejected;
    return {true, State};
  }
  if (key == "n" || key == "N" || key == "esc" || key == "ctrl+c") {
    State = ConfirmationState::Rejected;
    return {true, State};
  }
  if (key == "tab" || key == "shift+tab" || key == "left" || key == "right" || key == "h" ||
      key == "l") {
    SelectedOption = (SelectedOption + 1) % 2;
    return {true, State};
  }
  return {false, State};
}

std::string ConfirmationDialog::Render(int width) {
  if (State != ConfirmationState::Pending || !Request) return "";
  Width = width;
  std::string body =
      tui::joinVertical(tui::kLeft, {renderHeaderLine(width), "", renderCommandContent()});
  std::string styled = tui::Style().paddingLeft(1).paddingRight(1).width(width - 3).render(body);
  std::string bar = tui::Style().foreground("81").render("▌");
  std::vector<std::string> lines = text::splitLines(styled);
  for (auto& line : lines) line = bar + line;
  return text::join(lines, "\n");
}

std::string ConfirmationDialog::renderHeaderLine(int width) const {
  std::string question =
      tui::Style().foreground("252").render("OK if I run this command and read the output?");
  const tui::Style dim = tui::Style().foreground("245");
  std::string reject = SelectedOption == 1 ? tui::Style().foreground("196").bold().render("Reject")
                                           : dim.render("Reject");
  std::string run = SelectedOption == 0 ? tui::Style().foreground("81").bold().render("Run ⏎ ▼")
                                        : dim.render("Run ⏎");
  std::string right = reject + dim.render(" ^C") + "    " + run;
  int gap = width - (text::displayWidth(question) + text::displayWidth(right) + 6);
  if (gap < 1) gap = 1;
  return question + std::string(static_cast<size_t>(gap), ' ') + right;
}

std::string ConfirmationDialog::renderCommandContent() const {
  std::string content;
  if (Request) {
    auto it = Request->Parameters.find("command");
    if (it != Request->Parameters.end() && it->is_string()) {
      content = it->get<std::string>();
    } else {
      content = getMainContent();
    }
  }
  return tui::Style().foreground("252").render(content);
}

std::string ConfirmationDialog::getMainContent() const {
  if (!Request) return "";
  std::vector<std::string> pieces{tui::Style().foreground("39").bold().render(Request->ToolName)};
  if (Request->Parameters.is_object()) {
    for (auto it = Request->Parameters.begin(); it != Request->Parameters.end(); ++it) {
      pieces.push_back(
          tui::Style().foreground("252").render(it.key() + "=" + formatParamValue(it.value(), 50)));
    }
  }
  return text::join(pieces, " ");
}

std::string formatParamValue(const nlohmann::json& value, size_t max) {
  std::string out;
  if (value.is_array()) {
    std::vector<std::string> items;
    for (const auto& v : value) items.push_back(valueText(v));
    out = text::join(items, ", ");
  } else if (value.is_string()) {
    out = value.get<std::string>();
  } else {
    out = valueText(value);
  }
  if (out.size() > max) {
    // Cut on a character boundary so the dialog never shows half a character.
    out = out.substr(0, text::utf8SafeCut(out, max > 3 ? max - 3 : 0)) + "...";
  }
  if (auto nl = out.find('\n'); nl != std::string::npos) out = out.substr(0, nl) + "...";
  return out;
}

}  // namespace tovi::ui
