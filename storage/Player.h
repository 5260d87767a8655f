#pragma once

// The commands that read and change the player: Refresh and the playlist format, Write, Kill,
// Up and Down.
#include "Playlist.h"
#include "PlayerSession.h"
#include "TrackNames.h"
