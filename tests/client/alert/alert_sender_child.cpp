// The alerts' worker of a client, as a process of its own that the delivery test kills and
// starts again: opens the store of the folder and delivers until it is killed.
#include <chrono>
#include <iostream>
#include <thread>

#include "client/alert/alert_service.h"
#include "client/store/tdm_main.h"
#include "common/console_user_port.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: alert_sender_child FOLDER\n";
        return 2;
    }
    fiscora::ConsoleUserPort port(std::cerr);
    fiscora::client::store::TdmMain dm(argv[1], port);
    if (!dm.OpenDatabase())
        return 1;
    fiscora::client::alert::AlertService alerts(dm);
    alerts.start();
    for (;;)
        std::this_thread::sleep_for(std::chrono::seconds(1));
}
