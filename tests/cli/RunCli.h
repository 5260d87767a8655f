#pragma once

// Runs the built r2or-cli as a script would and collects what it printed.

#include "platform/File.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

struct CliRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};

inline std::string shellQuoted(const std::string &s) {
  std::string q = "'";
  for (char c : s)
    q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs the program at `program` (a copy of r2or-cli) with the arguments.
inline CliRun cliAt(const std::string &program, const std::vector<std::string> &arguments,
                    const std::vector<std::string> &environment = {}) {
  const std::string errPath = "/tmp/r2or-cli-err-" + std::to_string(::getpid());
  std::string command;
  for (const auto &e : environment)
    command += e + " ";
  command += shellQuoted(program);
  for (const auto &a : arguments)
    command += " " + shellQuoted(a);
  command += " 2>" + shellQuoted(errPath);
  CliRun run;
  FILE *pipe = ::popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
    run.out.append(buffer, n);
  const int status = ::pclose(pipe);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream err(errPath, std::ios::binary);
  std::ostringstream text;
  text << err.rdbuf();
  run.err = text.str();
  std::remove(errPath.c_str());
  return run;
}

// Runs r2or-cli with the arguments (and the environment variables, "NAME=value", before it).
inline CliRun cli(const std::vector<std::string> &arguments,
                  const std::vector<std::string> &environment = {}) {
  return cliAt(R2OR_CLI_PATH, arguments, environment);
}

// A file's bytes, or "<missing>" when it cannot be read.
inline std::string bytesOf(const std::string &path) {
  return platform::readFile(path, 64 << 20).value_or("<missing>");
}
