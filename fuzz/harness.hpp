// What the fuzz targets share: an option table with every argument type and
// a catch-all, a second table of shared names, handlers and hooks that read
// every byte they are given (so AddressSanitizer sees a text that is
// unterminated, freed or out of bounds) and check the command's invariants,
// a per-process scratch directory, and a fence that keeps the library's file
// access inside that directory whatever path an input makes up.
#ifndef VARNEL_FUZZ_HARNESS_HPP
#define VARNEL_FUZZ_HARNESS_HPP

#include "varnel.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace varnel_fuzz {

// The first application table: one option of every argument type, an
// unknown type code, an option without handler, a rejected option, a name
// longer than the compared 32 characters, and a catch-all terminator.
extern const varnel_option options[];
// Registered after options: some of the same names, for the shared-names
// search after a rejection.
extern const varnel_option shared_options[];

// Aborts, with what as the reason, when holds is false: libFuzzer records a
// broken promise of the library as a crash.
void require(bool holds, const char *what);

// The flags a byte names: its bits for VARNEL_IGNORE_CASE up to VARNEL_LINT,
// and for VARNEL_ALL_ARGUMENTS.
unsigned long flags_of(uint8_t byte);

// Makes a parser for path with both tables, the context checker and the
// error handler; the error handler answers nonzero at every stop_every-th
// diagnostic from now on (0: never).  Null when the library gives none.
varnel_parser *open_parser(const std::string &path, unsigned long flags, unsigned stop_every);

// Installs the context checker and the error handler on parser.
void install_hooks(varnel_parser *parser);

// Reads every byte of text (null is allowed) and returns its length.
size_t touch(const char *text);

// Reads every text of command and aborts when its shape breaks a promise of
// the library (argument count, slot layout, name length).
void touch_command(const varnel_command *command);

// Sets the variables inputs can name: V (a short value), E (empty) and L
// (5000 characters, longer than an argument), and unsets VN_INCLUDEPATH so
// that include paths come from the files.
void set_environment();

// A fresh directory for this process, removed with everything in it at exit.
std::string make_scratch_dir();

// A scratch directory holding the files an input can include: plain.conf;
// conf.d/ with 10-first.conf, 20-second.conf and 30-back.conf, which
// includes ../input.conf, the file an input of fuzz_file becomes; here.conf,
// a here-document.  Returns its path.
std::string make_include_tree();

// Writes size bytes to path; aborts when that fails.
void write_file(const std::string &path, const void *data, size_t size);
void write_file(const std::string &path, const std::string &content);
void make_dir(const std::string &path);

// From now on, while a fenced scope is open, opening a file for reading,
// testing it for reading or listing a directory outside root fails as if the
// path did not exist.  The fence keeps inputs like "Include /dev/zero" or
// "../../*" from reading the machine, and the runs deterministic.
void fence_in(const std::string &root);

// Opens the fence for the library calls of one input.
class fenced_scope {
public:
    fenced_scope();
    ~fenced_scope();
    fenced_scope(const fenced_scope &) = delete;
    fenced_scope &operator=(const fenced_scope &) = delete;
};

} // namespace varnel_fuzz

#endif
