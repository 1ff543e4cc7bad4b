// The comparison's decision tables, one row per case, in the order they are tried.
#include "engine/plan_table.h"

#include "engine/plan_work.h"

namespace vostal {

namespace {

// Changed also covers a local file with no base row, since only Unchanged needs B; None means no
// local file at all.
enum class Local : std::uint8_t { None, Unchanged, Changed };

Local local_state(const PathSides& s) {
  if (s.l == nullptr) return Local::None;
  return s.b != nullptr && local_unchanged_against(*s.b, *s.l) ? Local::Unchanged : Local::Changed;
}

// False when B or R is missing, or when R has no sha.
bool agrees(const PathSides& s) { return s.b && remote_agrees(*s.b, s.r); }
bool remote_is(const PathSides& s, const std::string& h) { return s.r && s.r->sha.matches(h); }

}  // namespace

// Never returns a Send or Fetch verdict; a local file without an unchanged base row gets only the
// note.
Verdict skipped_table(const PathSides& s) {
  const bool B = s.b != nullptr, R = s.r != nullptr;
  const Local L = local_state(s);
  //   B        L                     R       outcome
  if (B && L == Local::Unchanged && R) return Verdict::KeepThereOnly;
  if (B && L == Local::Unchanged && !R) return Verdict::RemoveHere;
  if (B && L == Local::Changed) return Verdict::NoteStaysThere;
  if (B && L == Local::None) return Verdict::Forget;
  if (!B && L != Local::None) return Verdict::NoteStaysThere;
  return Verdict::Nothing;
}

// Cases that need the content return NeedHash while h is null, so the caller asks again with the
// hash; valid_path only gates sending a new local file.
Verdict two_way_table(const PathSides& s, const std::string* h, bool valid_path) {
  const bool B = s.b != nullptr, R = s.r != nullptr;
  const Local L = local_state(s);
  const bool agree = agrees(s);

  //   B        L                      R       condition                 outcome
  if (B && L == Local::Unchanged && R) {
    // In step except for the drive's id: the base is recorded again with the base sha instead of
    // being counted Same.
    if (agree && s.r->id() != s.b->id()) return Verdict::RecordBaseBaseSha;
    if (agree) return Verdict::Same;
    return Verdict::Fetch;
  }
  if (B && L == Local::Changed && R) {
    if (!h) return Verdict::NeedHash;
    // Example: base sha x and local hash x (only size or time moved): a drive still at x gives
    // UpdateBase, a drive with other content gives Fetch.
    if (s.b->sha.matches(*h) && agree) return Verdict::UpdateBase;
    if (s.b->sha.matches(*h)) return Verdict::Fetch;
    if (agree) return Verdict::SendBaseSha;
    // Both sides changed to the same content, so only the base is recorded.
    if (remote_is(s, *h)) return Verdict::RecordBaseHash;
    return Verdict::KeepBoth;
  }
  if (B && L == Local::Unchanged && !R) return Verdict::RemoveHere;
  if (B && L == Local::Changed && !R) {
    if (!h) return Verdict::NeedHash;
    if (s.b->sha.matches(*h)) return Verdict::RemoveHere;
    return Verdict::SendEmpty;
  }
  // The local file is gone; a drive still at the base content follows the removal, a changed one
  // is fetched back.
  if (B && L == Local::None && R) return agree ? Verdict::GoneHere : Verdict::Fetch;
  if (B && L == Local::None && !R) return Verdict::Forget;
  if (!B && L != Local::None && R) {
    if (!h) return Verdict::NeedHash;
    return remote_is(s, *h) ? Verdict::RecordBaseHash : Verdict::KeepBoth;
  }
  if (!B && L != Local::None && !R) {
    // Checked before the hash, so a new file at an invalid path is never read.
    if (!valid_path) return Verdict::Nothing;
    if (!h) return Verdict::NeedHash;
    return Verdict::SendEmpty;
  }
  if (!B && L == Local::None && R) return Verdict::Fetch;
  return Verdict::Nothing;
}

// Never returns Fetch, KeepBoth, RemoveHere or GoneHere: a missing or differing drive copy is
// overwritten from here.
Verdict backup_table(const PathSides& s, const std::string* h, bool valid_path) {
  const bool B = s.b != nullptr, R = s.r != nullptr;
  const Local L = local_state(s);
  const bool agree = agrees(s);

  //   B        L                      R       condition                 outcome
  if (B && L == Local::Unchanged && R) {
    if (agree && s.r->id() != s.b->id()) return Verdict::RecordBaseBaseSha;
    return Verdict::Same;  // whatever another computer did to the drive's copy
  }
  // Unlike two_way_table, a drive copy gone with the local file still here is sent again.
  if (B && L != Local::None && !R) {
    if (!h) return Verdict::NeedHash;
    return Verdict::SendEmpty;
  }
  if (B && L == Local::Changed && R) {
    if (!h) return Verdict::NeedHash;
    if (remote_is(s, *h)) return Verdict::RecordBaseHash;
    // Content equals the base despite a new size or time, so only the base is updated.
    if (s.b->sha.matches(*h)) return Verdict::UpdateBase;
    return Verdict::SendRemoteSha;
  }
  if (B && L == Local::None) return Verdict::Forget;
  if (!B && L != Local::None) {
    if (!valid_path) return Verdict::Nothing;
    if (!h) return Verdict::NeedHash;
    if (!R) return Verdict::SendEmpty;
    return remote_is(s, *h) ? Verdict::RecordBaseHash : Verdict::SendRemoteSha;
  }
  return Verdict::Nothing;
}

}  // namespace vostal
