// Built into the sanitized bridge only. The black-box tests start the bridge with a cleared environment,
// so its sanitizer settings are compiled in: every finding goes to a file under the build's report
// directory, which the test run checks afterwards.
#ifndef TOLVEN_SANITIZER_LOG_PATH
#error "TOLVEN_SANITIZER_LOG_PATH names the report file prefix"
#endif

extern "C" const char* __asan_default_options() {
    return "log_path=" TOLVEN_SANITIZER_LOG_PATH ":detect_stack_use_after_return=1:strict_string_checks=1";
}

extern "C" const char* __ubsan_default_options() {
    return "log_path=" TOLVEN_SANITIZER_LOG_PATH ":print_stacktrace=1";
}
