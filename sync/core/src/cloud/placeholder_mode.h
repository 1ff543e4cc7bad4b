// While a file's content is not all on the disk, the file underneath has no permission bits,
// so that no program reads its holes as zeros while nothing is there to serve them (vostal
// stopped, killed or not started). Its own mode waits in an extended attribute and comes
// back once the content is whole or the file is a plain file again.
//
// While the file has no bits, its record and its own mode are read from the layer's table of
// facts (placeholder_facts.h), never from the file: reading them needs no access. A fetch writes
// into such a file once it holds the owner's write bit alone, still unreadable (open_to_fill).
// Opening it otherwise (for a program's read through the mount) and writing the layer's
// attributes on it use the owner's own power over it, from the layer's
// standing helper in a user namespace of its own (owner_power.h), which changes no bit. Where the system allows none,
// the file holds the narrowest owner's bits the call needs, for the moment of the call, with the records' lock held, so
// that no other change of the file's bits ever falls between.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "cloud/placeholder_facts.h"
#include "cloud/placeholder_record.h"
#include "cloud/saved_mode.h"
#include "ground/error.h"

namespace vostal::cloud {

// A mode as four octal digits.
std::string mode_text(mode_t mode);

// A regular file that nobody may read: a placeholder whose content is missing, as the layer
// keeps it (no bits, or only the owner's write bit of a grant).
bool has_no_bits(const struct stat& st);

// Brings a regular file's permission bits in step with its record (null: the record is going),
// with the records' lock held: none while content is missing, its own mode saved first (on the
// file and in the facts); its own again once whole, with the record written to the file before.
// A file with no permission bits and no facts was made so by its owner and stays so.
Result<void> keep_mode_in_step(int fd, const PlaceholderRecord* record);
// The same, with the file's status as the caller has just read it.
Result<void> keep_mode_in_step(int fd, const struct stat& st, const PlaceholderRecord* record);

// The facts of a file without permission bits that carries the layer's saved mode and record but
// has no row of facts (the table lost or damaged, the file copied or restored with its
// attributes, its row gone with a file that had its inode before): taken from the file, with all
// its content counted as missing, to be fetched again, and kept as its row under a new token.
// A file with a record and no saved mode had its bits taken by its owner: its record as the file
// has it (whole, or with nothing on the disk), kept nowhere, and no own mode. None for a file that
// is no placeholder. Takes the file's records unless this thread holds them.
Result<std::optional<LayerFacts>> adopt_facts(const std::string& path, const struct stat& st);

// The permission bits to show for a file: its own saved ones while it has none underneath.
mode_t shown_mode(const std::string& path, const struct stat& st);

// Saves `mode` as the own mode of a file without permission bits, on the file and in its row of
// facts with `record`, under the file's token. With the records' lock held.
Result<void> save_own_mode(const std::string& path, const FactsFile& file, PlaceholderRecord record, mode_t mode,
                           const std::string& token);

// Opens a file for the layer, even while it has no permission bits; -1 and errno on failure.
// Where the system lets a process hold its owner's power over the owner's own files in a user
// namespace of its own, no bit changes; elsewhere the file holds the owner's bits the open
// needs for the moment of the open.
int open_for_layer(const std::string& path, int flags);

// Opens a file for the layer to write fetched content into, `st` being the status it must still
// have. A file whose bits the layer took first takes the owner's write bit alone (the state a
// file passes through on its way to whole: still unreadable), which its owner may give it with
// no power of the layer's; it keeps that bit until its content is whole and its own mode comes
// back. Elsewhere as open_for_layer. With the records' lock held; -1 and errno on failure,
// ESTALE where the name holds another file than `st` now.
int open_to_fill(const std::string& path, const struct stat& st);

// Whether the layer reaches files without bits with the owner's power here, changing no bits.
bool passes_bits_as_owner();

}  // namespace vostal::cloud
