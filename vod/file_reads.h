#ifndef RELAYKEEPER_VOD_FILE_READS_H
#define RELAYKEEPER_VOD_FILE_READS_H

#include <cstddef>
#include <cstdint>

class vorn_file;

// Reads through vorn_file that do not give up early: they loop over short reads and
// interrupted calls until `length` bytes have come or the file ends.
//
// Returns the number of bytes read (less than length only at end of file), or -1 on an
// error, with the error number left in errno.
long read_fully(vorn_file& file, uint8_t* buffer, std::size_t length);

// The same from a 64-bit position: moves the file there first. -1 also when the move fails.
long read_fully_at(vorn_file& file, int64_t position, uint8_t* buffer, std::size_t length);

#endif
