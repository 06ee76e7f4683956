// The export writer encodes H.265 fixtures with libx265, which keeps a few
// blocks of its encoder set-up until the process ends. They are not ours;
// leak checking stays on for everything else. Linked into every test program.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265\n"; }
