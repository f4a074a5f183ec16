// A history object of another build, as an older one left installed would be: its entry point
// answers as every build's does, for an interface this program is not.

extern "C" __attribute__((visibility("default"))) const void* stowly_history_backend(
    const char*, const char** built) {
  *built = "0.0.1 interface 0";
  return nullptr;
}
