// "upload_state.json": the id of the open resumable session of a recording folder and the
// server address it belongs to.
#include <system_error>

#include "core/atomic_file.hpp"
#include "upload/upload.hpp"

namespace upload {

namespace {
constexpr const char* kStateFile = "upload_state.json";
}

bool valid_upload_id(std::string_view id) {
  if (id.empty() || id.size() > 128) return false;
  for (char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
          c == '-'))
      return false;
  return true;
}

std::optional<UploadState> upload_state_lesen_voll(const std::filesystem::path& folder,
                                                   const std::string& base) {
  auto text = files::read_all(folder / kStateFile);
  if (!text) return std::nullopt;
  auto state = parse_upload_state(*text);
  if (!state || state->api_url != base || !valid_upload_id(state->upload_id)) return std::nullopt;
  return std::move(*state);
}

std::optional<std::string> upload_state_lesen(const std::filesystem::path& folder,
                                              const std::string& base) {
  auto state = upload_state_lesen_voll(folder, base);
  if (!state) return std::nullopt;
  return state->upload_id;
}

void upload_state_schreiben(const std::filesystem::path& folder, const std::string& upload_id,
                            const std::string& base,
                            const std::map<std::string, std::uint64_t>& sizes) {
  // Not waited for on the disk: the upload's first block would wait for it. A crash that loses
  // the file costs the bytes sent so far (the next attempt starts a new session), never a
  // recording.
  try {
    (void)files::write_atomic(folder / kStateFile, to_text(UploadState{upload_id, base, sizes}),
                              files::Durability::unsynced);
  } catch (const std::exception&) {
    // Not writable as JSON: the next attempt starts a new session.
  }
}

void upload_state_loeschen(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::remove(folder / kStateFile, ec);
}

}  // namespace upload
