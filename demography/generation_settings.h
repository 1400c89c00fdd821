#pragma once
// The settings every run needs before its first generation: at least one
// generation to simulate and a positive number of years per generation. Says
// what is wrong (console and log, naming the settings file) and returns false.

class TSettings;

bool generationSettingsUsable(int endTime, int generationTime, const TSettings& settings);
