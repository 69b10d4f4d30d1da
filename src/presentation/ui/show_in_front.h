#pragma once

// Bringing a top-level window back, whatever state it was left in.

class QWidget;

// Shows `window` normal and in front: hidden, behind others, or minimised by
// its own button or by the window manager. A maximised window stays maximised.
void show_in_front(QWidget* window);
