// What became of one entry the extractor was handed, as both of its entry writers tell it.
#pragma once

// What became of one entry handed to unpack_entry.
enum class UnpackEntry {
    written,
    refused,  // reported; the extraction goes on and ends with status 1
    failed,   // an output file that cannot be created or written: the extraction ends
};
