#pragma once

namespace sending {

// ModemManager is on the system bus or can be started by it; without it the modem cannot be
// chosen, as dialling cannot without NetworkManager.
bool modemServiceAvailable();

} // namespace sending
