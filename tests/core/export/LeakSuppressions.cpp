// fontconfig, which Pango uses to find the faces of the PDF export, keeps
// its configuration and pattern caches for the life of the process; the
// leak checker of the sanitizer build reports them at exit. They are the
// library's, not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
