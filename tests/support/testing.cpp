// Shared testing support (filled in with the platform's test helpers).
namespace qv::testing {}
