// The check a folder chosen by the player passes before it is installed as
// the title's XXH3-layout texture pack: the pack folder is the selection or
// a folder below it that targets the game (texture-pack.toml "game_ids" or
// the folder's own name), the pack opens without any note, and every
// replacement image decodes at a whole-number scale of its name's size.
// Nothing is installed or kept; the result is a yes or no, the pack folder
// and one line for the player.
#pragma once
#include <cstddef>

// 1 when the pack is valid (out_pack_dir then holds its absolute path),
// else 0. The message is cut to out_message_size and always terminated.
int gpu_hd_textures_validate_install(const char* source, const char* game_id, char* out_pack_dir,
                                     size_t out_pack_dir_size, char* out_message, size_t out_message_size);
