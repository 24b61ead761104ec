#pragma once

#include <string_view>

namespace bq {

enum class Stream { out, err };

// Makes the standard streams safe to write to for the life of the process:
// the broken-pipe signal is ignored (a write to a vanished reader fails with
// EPIPE instead of killing us), and a closed descriptor 0, 1 or 2 is filled
// with /dev/null so that no file opened later can take its number and
// receive our log lines.
void prepare_standard_streams();

// Writes `text` and a line feed to the stream in one write, unbuffered, so
// every line is out at once also when the stream is a pipe or a file.
// Returns false with errno set when the stream refuses the write. A write
// that a pipe, terminal or socket cannot take within 2 s is given up on
// (errno ETIMEDOUT), and so is every later line to that stream: a reader
// that does not read never holds the program up for longer than that.
bool write_line(Stream stream, std::string_view text);

// Writes `text` as it is (no line feed added), in one write when possible.
//
// When the stream is the systemd journal (JOURNAL_STREAM names its device
// and inode), each line written starts with its syslog priority, which
// journald takes off and keeps: "<3>" for "[ERROR]", "<6>" for "[OK]" and
// "[DRY-RUN]", "<7>" for "[DEBUG]"; a line without a level "<4>" on
// standard error and "<6>" on standard output, and the further lines of one
// write that of its first. Otherwise nothing is added.
bool write_text(Stream stream, std::string_view text);

}  // namespace bq
