#pragma once

struct PhoneCommand;

// `tessory --approve-phone` and its kin: hands the command to the running instance and prints its answer. While
// no instance runs, listing and forgetting work on the trusted-phones file itself (under the single-instance lock,
// so that no instance starts meanwhile). The exit status: 0 acted, 1 nothing to act on or no answer.
int runPhoneCommand(const PhoneCommand& command, int argc, char** argv);
