// A file system that never answers an open() of one file, as a network mount whose server stopped answering holds
// the program's call: its server (a thread of the test, over the kernel's FUSE device) takes the request and answers
// nothing more, nor the interrupt a signal asks for. What the open() then does is the kernel's own: the thread waits
// in state S, its handled signals stay pending; one it handles moves it to state D, and once the process is ended
// (SIGKILL, an exit) it stays there, the process with it, until the server answers or the connection ends (letGo()).
// Mounting needs the right to mount (root, or CAP_SYS_ADMIN).
#pragma once

#include <atomic>
#include <string>
#include <thread>

class SilentFileSystem
{
public:
    // Mounts at `folder`, an empty folder, with one file `name` in its root; error() tells why not.
    SilentFileSystem(const std::string& folder, const std::string& name);
    // Lets go (letGo()) and unmounts.
    ~SilentFileSystem();
    SilentFileSystem(const SilentFileSystem&) = delete;
    SilentFileSystem& operator=(const SilentFileSystem&) = delete;

    bool mounted() const { return m_fuse >= 0; }
    const std::string& error() const { return m_error; }
    std::string filePath() const { return m_folder + '/' + m_name; }
    // How many opens of the file the server has taken (and left without an answer).
    int opensTaken() const { return m_opens.load(); }
    // Ends the connection: every call that waits in it returns, failed, and every later one fails.
    void letGo();

private:
    void serve();

    std::string m_folder;
    std::string m_name;
    std::string m_error;
    bool m_mountedHere = false;
    int m_fuse = -1;
    int m_stop = -1;
    std::atomic<int> m_opens{0};
    std::thread m_server;
};
