/*
 * Builds a refusal; only `what` is a format, the remedy is appended as it stands.
 */
#include "run/check_refusal.h"

Status refuse(const char* what, const std::string& subject, const char* remedy) {
    return Status::failure(failure_f(what, subject.c_str()).message() + ". " + remedy +
                           ". Nothing was changed. ");
}
