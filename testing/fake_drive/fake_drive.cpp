// Placeholder translation unit; the fake drive service lives here.
namespace vostal::fake {
int fake_drive_version() { return 1; }
}  // namespace vostal::fake
