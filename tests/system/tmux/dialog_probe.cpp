// A small driver for the terminal tests: runs one dialog operation or countdown on the
// real terminal and writes its result to a file, so that a test in tmux can answer the
// box with keys and then check what the operation returned.
//
//   dialog_probe RESULT info BACK TITLE TEXT
//   dialog_probe RESULT yesno BACK TEXT
//   dialog_probe RESULT msgbox BACK TITLE TEXT
//   dialog_probe RESULT checklist BACK TITLE TEXT ITEMS
//   dialog_probe RESULT inputbox BACK TITLE TEXT INITIAL
//   dialog_probe RESULT dialog COMMAND BACK TITLE TEXT TYPE
//   dialog_probe RESULT exec COMMAND BACK TEXT
//   dialog_probe RESULT dialogcounter BACK TITLE TEXT COUNT
//   dialog_probe RESULT counter COUNT
//
// The boxes use the main shell of a 24x80 terminal (16 rows, 72 columns). The result
// file holds "err=", "out=" lines, or "code=", "ch=", "err=" for the countdowns.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "frame/dialog_counter.h"
#include "frame/globals.h"
#include "logging/counter.h"
#include "logging/dialog.h"

namespace {

int Usage() {
  std::cerr << "usage: dialog_probe RESULT OPERATION ARGS...\n";
  return 2;
}

void Write(const std::string& path, const std::string& text) {
  std::string tmp = path + ".tmp";
  std::ofstream(tmp) << text;
  std::rename(tmp.c_str(), path.c_str());  // the test sees the whole file or none
}

std::string ErrLine(const utils::Err& err) { return "err=" + utils::ErrText(err) + "\n"; }

std::string KeyText(const utils::KeyEvent& ev) {
  return "code=" + std::to_string(ev.code) + "\nch=" + std::to_string(ev.ch) + "\n" + ErrLine(ev.err);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string result = argv[1], op = argv[2];
  const std::vector<std::string> a(argv + 3, argv + argc);
  const logging::TlogShell sh{"bash", {72, 16}};
  auto need = [&](size_t n) { return a.size() == n; };

  std::string text;
  if (op == "info" && need(3)) {
    text = ErrLine(logging::DialogInfo(sh, a[0], a[1], a[2]));
  } else if (op == "yesno" && need(2)) {
    text = ErrLine(logging::DialogYesNo(sh, a[0], a[1]));
  } else if (op == "msgbox" && need(3)) {
    text = ErrLine(logging::DialogMsgBox(sh, a[0], a[1], a[2]));
  } else if ((op == "checklist" || op == "inputbox") && need(4)) {
    logging::ExecResult r = op == "checklist" ? logging::DialogCheckList(sh, a[0], a[1], a[2], a[3])
                                              : logging::DialogInputBox(sh, a[0], a[1], a[2], a[3]);
    text = ErrLine(r.err) + "out=" + r.out + "\n";
  } else if (op == "dialog" && need(5)) {
    text = ErrLine(logging::Dialog(sh, a[0], a[1], a[2], a[3], a[4]));
  } else if (op == "exec" && need(3)) {
    text = ErrLine(logging::DialogExec(sh, a[0], a[1], a[2]));
  } else if (op == "dialogcounter" && need(4)) {
    frame::G().backTitle = a[0];
    text = KeyText(frame::DialogCounter(a[1], a[2], std::stoi(a[3])));
  } else if (op == "counter" && need(1)) {
    text = KeyText(logging::Counter(std::stoi(a[0])));
  } else {
    return Usage();
  }
  Write(result, text);
  return 0;
}
