#include "shell/form1.h"

// Placeholder until the main window object lands.
namespace norvex {
Form1::Form1(const Platform& platform) : platform_(platform) {}
void Form1::Load() {}
void Form1::Click(Control) {}
void Form1::TimerFired() {}
void Form1::Resized() {}
void Form1::QueryUnload() {}
void Form1::Command1_Click() {}
}  // namespace norvex
