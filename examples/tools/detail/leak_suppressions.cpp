// Leak checking in sanitized builds of every program that links the example tools: fontconfig,
// through which cairo finds its fonts, keeps caches for the life of the process and frees them at no
// exit, so the leak checker would report them at the end of each program that drew a text. The
// suppression covers fontconfig's own allocations alone. Each program and static library linking
// the tools compiles this file, hence the weak definition: one of the copies serves.
extern "C" const char* __lsan_default_suppressions();

extern "C" __attribute__((weak)) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
