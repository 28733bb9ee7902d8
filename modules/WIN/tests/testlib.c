/* A shared object for the module tests to load: one exported function. */
__attribute__((visibility("default"))) int zelwin_testlib_answer(void)
{
    return 42;
}
