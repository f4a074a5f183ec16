#include <clocale>
#include <cstdio>
#include <exception>

#include "common/paths.h"
#include "stowly.h"

int main() {
  std::setlocale(LC_ALL, "");
  try {
    Stowly app;
  } catch (const common::StartupError& error) {
    std::fprintf(stderr, "stowly: %s\n", error.what());
    return 1;
  }
  return 0;
}
