// The side panel's 3D panels: the scene tree, whose nodes a double-click
// hides and shows, and the list of the scene's textures.
#pragma once

#include "viewer/viewer_state.h"

// Node 0 at the root, each node's children below it in file order; node 0's
// item expanded. Each node's item is stored in items.
void BuildSceneTree(HWND tree, const MeshDocument* document, const uint8_t* visibility, HTREEITEM* items);
// One line per texture of a VRML document, its location or "(Unnamed)".
void FillTextureList(ViewerState* state);

// Visibility of the node and, below it, of its subtree (a level-of-detail
// group made visible shows only its first child); the icons follow.
void SetNodeVisibility(HWND tree, const MeshDocument* document, uint32_t node, uint8_t* visibility,
                       const HTREEITEM* items, uint8_t value);
// The ancestors follow: a hidden node's parent stays visible while another
// child is, a shown node's ancestors become visible.
void PropagateVisibility(HWND tree, const MeshDocument* document, uint32_t node, uint8_t* visibility,
                         const HTREEITEM* items, uint8_t value);

// The tree's notifications: a double-click flips the caret node's visibility
// (and is handled, so the item neither expands nor collapses), custom draw
// grays hidden nodes. True when handled, with the message result.
bool OnSceneTreeNotification(ViewerState* state, const NMHDR* header, LRESULT* result);
