#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace zemko::shell {

enum class Rendering { gpu, software };

// `setting` is ZEMKO_RENDERING: "gpu", "software", or empty or "auto" for software when no GPU
// render node exists under `dri` (OpenGL would then run on the processor, which costs start-up
// time and memory for nothing). Nothing for any other value.
std::optional<Rendering> choose_rendering(std::string_view setting,
                                          const std::filesystem::path& dri);

// Decides from the environment and applies the choice; runs before the application exists.
void apply_rendering_choice();

}  // namespace zemko::shell
