// Announces the device the program runs on: the emulation notice on standard
// error. It has no failing outcome.
#ifndef HOST_INIT_DEVICE_H
#define HOST_INIT_DEVICE_H

bool init_device();

#endif
