// Compiled into every test program that uses a Firebird database. The client library and the
// embedded engine keep some process-wide state until the process ends (the authentication's
// big-number constants, the engine's character-set converters and ICU data); these are not leaks
// of ours, so LeakSanitizer is told to pass over them.
extern "C" const char* __lsan_default_suppressions();

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:mp_init\n"
           "leak:libicuuc.so\n"
           "leak:iconv_open\n";
}
