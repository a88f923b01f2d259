#pragma once
// AtomicFile: a file replaced whole or not at all. The new contents go to a temporary file beside
// the target, which is flushed to the disk (fsync) before it is renamed over the target, and the
// folder is flushed after the rename, so that a crash or a power cut at any moment leaves either
// the old file or the new one, never a mixture or a truncated file.
//
// Threads: any thread; never on the audio, tick or MIDI paths (it waits for the disk).

#include <filesystem>
#include <string>
#include <string_view>

namespace rondel::AtomicFile {

// write: replaces path by bytes. False, with the reason in error, when any step fails (a folder
// that is missing or not writable, a full disk, a failed flush): the old file is then left as it
// was and no temporary file stays behind. A new file takes the mode of the one it replaces (0644
// when there is none).
bool write(const std::filesystem::path& path, std::string_view bytes, std::string& error);

// removeLeftovers: removes the temporary files that writes of path killed midway left beside it.
// Only for a path no other program writes at the same time.
void removeLeftovers(const std::filesystem::path& path);

// read: the whole of path into bytes, at most maxSize bytes. False, with the reason in error, when
// it cannot be read or is larger.
bool read(const std::filesystem::path& path, std::size_t maxSize, std::string& bytes, std::string& error);

} // namespace rondel::AtomicFile
