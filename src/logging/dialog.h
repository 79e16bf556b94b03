// Dialog boxes: each operation turns a box request into one `dialog` command line.
#pragma once

#include <string>

#include "logging/shell.h"
#include "utils/error.h"

namespace logging {

utils::Err DialogInfo(const TlogShell& sh, const std::string& backTitle, const std::string& title,
                      const std::string& text);
utils::Err DialogYesNo(const TlogShell& sh, const std::string& backTitle, const std::string& text);
utils::Err DialogMsgBox(const TlogShell& sh, const std::string& backTitle, const std::string& title,
                        const std::string& text);
// items and initial are ready shell words, placed unquoted.
ExecResult DialogCheckList(const TlogShell& sh, const std::string& backTitle, const std::string& title,
                           const std::string& text, const std::string& items);
ExecResult DialogInputBox(const TlogShell& sh, const std::string& backTitle, const std::string& title,
                          const std::string& text, const std::string& initial);
// Runs command while its output feeds a box of typeBox ("progressbox" or "gauge").
utils::Err Dialog(const TlogShell& sh, const std::string& command, const std::string& backTitle,
                  const std::string& title, const std::string& textBox, const std::string& typeBox);
utils::Err DialogExec(const TlogShell& sh, const std::string& command, const std::string& backTitle,
                      const std::string& text);

}  // namespace logging
