/*
 * Fills fixed command templates and hands them to a shell. The plain boxes go through
 * sh.ShellExec, while Dialog gives a command and the box it feeds to the current runner's
 * ExecBoxed. Text placed between double quotes passes through Q first, and the box size comes from
 * sh.TTYsize, height before width.
 */
#include "logging/dialog.h"

#include <fmt/format.h>

#include "logging/logger.h"
#include "utils/strings.h"

namespace logging {
namespace {

// The command lines of the boxes. Values between double quotes are escaped first;
// check-list items and the input box's initial value are ready shell words.
constexpr const char* kInfoBox = "dialog --stdout --backtitle \"{}\" --title \"{}\" --infobox \"{}\" {} {}";
constexpr const char* kYesNoBox = "dialog --stdout --backtitle \"{}\" --yesno \"{}\" {} {}";
constexpr const char* kMsgBox = "dialog --stdout --backtitle \"{}\" --title \"{}\" --msgbox \"{}\" {} {}";
// Here and in kInputBox the title comes before the back title, the reverse of the other templates;
// the format calls must keep the same order, since a swap would still compile.
constexpr const char* kCheckListBox =
    "dialog --stdout --title \"{}\" --backtitle \"{}\" --no-tags --checklist \"{}\" {} {} {} {}";
constexpr const char* kInputBox = "dialog --stdout --title \"{}\" --backtitle \"{}\" --no-tags --inputbox \"{}\" {} {} {}";
// The box fed by a running command: back title, title, box type, text, height, width.
constexpr const char* kFedBox = "dialog --stdout --backtitle \"{}\" --title \"{}\" --{} \"{}\" {} {}";

std::string Q(const std::string& text) { return utils::EscapeDoubleQuoted(text); }

}  // namespace

utils::Err DialogInfo(const TlogShell& sh, const std::string& backTitle, const std::string& title,
                      const std::string& text) {
  return sh.ShellExec(fmt::format(kInfoBox, Q(backTitle), Q(title), Q(text), sh.TTYsize.Y, sh.TTYsize.X)).err;
}

utils::Err DialogYesNo(const TlogShell& sh, const std::string& backTitle, const std::string& text) {
  // Only the error goes back, and it carries the answer: dialog exits with 0 for Yes and 1 for No.
  return sh.ShellExec(fmt::format(kYesNoBox, Q(backTitle), Q(text), sh.TTYsize.Y, sh.TTYsize.X)).err;
}

utils::Err DialogMsgBox(const TlogShell& sh, const std::string& backTitle, const std::string& title,
                        const std::string& text) {
  return sh.ShellExec(fmt::format(kMsgBox, Q(backTitle), Q(title), Q(text), sh.TTYsize.Y, sh.TTYsize.X)).err;
}

ExecResult DialogCheckList(const TlogShell& sh, const std::string& backTitle, const std::string& title,
                           const std::string& text, const std::string& items) {
  // The last number is the list height, five rows less than the box: a box of 24 rows gets a list
  // of 19.
  return sh.ShellExec(fmt::format(kCheckListBox, Q(title), Q(backTitle), Q(text), sh.TTYsize.Y, sh.TTYsize.X,
                                  sh.TTYsize.Y - 5, items));
}

ExecResult DialogInputBox(const TlogShell& sh, const std::string& backTitle, const std::string& title,
                          const std::string& text, const std::string& initial) {
  // An empty initial adds no word after the width, so the box opens with a blank field.
  return sh.ShellExec(
      fmt::format(kInputBox, Q(title), Q(backTitle), Q(text), sh.TTYsize.Y, sh.TTYsize.X, initial));
}

utils::Err Dialog(const TlogShell& sh, const std::string& command, const std::string& backTitle,
                  const std::string& title, const std::string& textBox, const std::string& typeBox) {
  const TlogInit* config = Config();
  const bool verbose = config && config->Verbose;  // read once: the box decision and the routing agree
  // An empty box string means the command runs without one. With no logger configured, verbose is
  // false and the box is built.
  if (verbose) return CurrentRunner().ExecBoxed(sh.Shell, command, "");
  std::string box = fmt::format(kFedBox, Q(backTitle), Q(title), typeBox, Q(textBox), sh.TTYsize.Y, sh.TTYsize.X);
  return CurrentRunner().ExecBoxed(sh.Shell, command, box);
}

utils::Err DialogExec(const TlogShell& sh, const std::string& command, const std::string& backTitle,
                      const std::string& text) {
  return Dialog(sh, command, backTitle, "", text, "progressbox");
}

}  // namespace logging
