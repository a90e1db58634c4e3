#pragma once

#include <memory>

class FlashLoader;
class MotorSimulator;

// Demo mode: with the stand-in adapter configured, the tool brings its own simulated motor onto
// that bus, so every page works without hardware. Returns null for any other adapter.
std::unique_ptr<MotorSimulator> startDemoMotor(FlashLoader &window);
