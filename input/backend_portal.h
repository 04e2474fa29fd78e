// The RemoteDesktop portal backend (GNOME, KDE and other desktops with
// xdg-desktop-portal): input through a remote desktop session the user approves once.
#pragma once
#include "input/input_ops.h"

extern const input_ops_t input_ops_portal;  // usable once input_portal_open has succeeded

// Connects to the session bus, checks that the portal offers RemoteDesktop with a
// pointer and a keyboard, and starts a session: the desktop asks the user the first
// time; the restore token it hands back is kept in the settings folder
// (${XDG_CONFIG_HOME:-~/.config}/swipehost/portal-restore-token) so that later starts
// do not ask again. 0 on success; otherwise -1 with *why set.
int input_portal_open(const char** why);
