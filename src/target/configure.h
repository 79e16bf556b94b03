// Stage A of the target's configuration, run once the base system and the virtual file
// systems are mounted and the chroot prefix is built, before the first package group:
// keyboard answers, the user and the passwords, the repository key, SSH keys, shell
// profile scripts and the SSH daemon's sftp subsystem.
#pragma once

#include <string>

#include "frame/refusals.h"

namespace target {

// Live-system files copied into the target.
struct LiveFiles {
  std::string authorizedKeys = "/root/.ssh/authorized_keys";
};

// The steps in order; see the functions below. A refused user name or password ends the
// run with status 2 before anything is written, the keyboard answers that cannot be
// written with 9, a directory that cannot be made with 10.
void ConfigureTarget(const LiveFiles& live = {});

// The user name and the passwords of the run settings, refused through the fatal path
// (status 2) when useradd or chpasswd could not take them. A check (-check) notes each
// one refused, with its option, and goes on.
void CheckAccount();
void CheckAccount(frame::Refusals& refusals);

// Writes the debconf keyboard answers to the target's /tmp/kbd.conf (fatal, status 9).
void WriteKeyboardAnswers();

// Creates the account in the target, then runs the rest of the preconfiguration script, each
// in a progress box. A user name that the bootstrapped system already has as a user or group
// ends the run with 2; a failing useradd or chpasswd (which reads the passwords on its
// standard input, never from a file) with 21; a failing rest is logged at "debug" and the
// run goes on.
void Preconfigure();

// Removes the target's /tmp/kbd.conf and logs the outcome at "info".
void RemoveKeyboardAnswers();

// When the live system has authorized keys: copies them to the user's ~/.ssh in the target,
// owned like the user's .bashrc, mode 0644. No .ssh is made without them.
void CopySshKeys(const std::string& authorizedKeys);

// Copies the live system's color.sh, aliases.sh and prompt.sh profile scripts to the target.
void CopyProfileScripts();

// Makes the target's SSH daemon use its internal sftp server; problems are warnings.
void UseInternalSftpServer();

// The content of the keyboard answers file, without the final line feed that MakeFile adds.
extern const char* const kKeyboardAnswers;

}  // namespace target
