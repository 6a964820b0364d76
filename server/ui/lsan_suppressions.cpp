// Linked into FiscoraServer in sanitizer builds only. The Firebird client library and its
// embedded engine keep process-wide state (character-set converters, the authentication's
// big-number constants, ICU data) until the process ends; LeakSanitizer passes over it.
extern "C" const char* __lsan_default_suppressions();

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:mp_init\n"
           "leak:libicuuc.so\n"
           "leak:iconv_open\n";
}
