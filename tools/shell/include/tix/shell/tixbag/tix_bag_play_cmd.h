#ifndef TIX_SHELL_TIXBAG_TIX_BAG_PLAY_CMD_H
#define TIX_SHELL_TIXBAG_TIX_BAG_PLAY_CMD_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "tix/shell/tixbag/tix_bag_command.h"
#include "tix/tixbag/tix_player.h"

namespace tix {
namespace tixbag {

// "tixbag play": replays bag files, with key control from the terminal.
class TixBagPlayCmd : public TixBagCommand {
  public:
    enum TixBagPlayOpts : std::int32_t {
        PLAY_HELP = 0,
        PLAY_QUIET = 1,
        PLAY_IMMEDIATE = 2,
        PLAY_PAUSE = 3,
        PLAY_QUEUE = 4,
        PLAY_HZ = 5,
        PLAY_DELAY = 6,
        PLAY_RATE = 7,
        PLAY_START = 8,
        PLAY_DURATION = 9,
        PLAY_SKIP_EMPTY = 10,
        PLAY_LOOP = 11,
        PLAY_PORT = 12,
        PLAY_EVENTS = 13,
        PLAY_PAUSE_EVENTS = 14,
        PLAY_SKIP_EVENTS = 15,
        PLAY_SOMEIP_NETWORK = 16,
        PLAY_DDS_NETWORK = 17,
        PLAY_CHANGE_MODE = 18,
        PLAY_FORCE_PLAY_EVENTS = 19,
        PLAY_ADJUST_CLOCK = 20,
        PLAY_DOMAIN_ID = 21,
        PLAY_IP = 22,
        PLAY_ACCESS_CONTROL = 23,
    };
    enum TixBagPlayParas : std::int32_t {
        PARA_EVENTS = 0,
        PARA_PAUSE_EVENTS = 1,
        PARA_SKIP_EVENTS = 2,
        PARA_BAGS = 3
    };

    TixBagPlayCmd();
    std::int32_t ExecuteCommand(const std::vector<String>& args) override;
    void PrintHelpInfo() override;
    void PrintHelpShortInfo() const;

    // Parses a command line (from "play" on) into options without playing:
    // 0, -2 for a grammar failure, -1 for a refused option; help sets
    // helpShown. For tests.
    std::int32_t ParseOptions(const std::vector<String>& args, PlayerOptions& options, bool& helpShown);

    // Options, bag files and checks into the record; false after a message.
    bool BuildOptions(PlayerOptions& options, bool& helpShown);
    bool VerifyOptions(const PlayerOptions& options) const;
    static bool ParseForcePlayOpt(const std::string& text, std::map<std::string, std::string>& table);
    static bool CheckEventName(const std::string& name);
    static bool CheckFileName(const std::string& name);

    void KeyCmdProcess(TixPlayer& player, char key) const;
    void PrintPlayerInfo(TixPlayer::PlayerPrintType type, const TixPlayer::PlayerEchoInfo& info) const;
    void PrintPlayingEcho(TixPlayer::PlayerPrintType type, const TixPlayer::PlayerEchoInfo& info) const;
    void PrintPlayerInfoAppend(TixPlayer::PlayerPrintType type, const TixPlayer::PlayerEchoInfo& info) const;

  private:
    bool ParseAndExec();
    bool ExtractCmdOpt(const TixCmdOpt& opt, PlayerOptions& options);
    bool CheckConflictCmdOpt(const TixCmdOpt& opt);
    bool ExtractEvents(const TixCmdOpt& opt, std::size_t slot, std::vector<std::string>& list) const;
    bool ExtractPara(PlayerOptions& options);
    // False when the bag is refused (after its lines): it is not played.
    bool ExtendAbsolutePath(PlayerOptions& options, const std::string& name) const;
    void GetKeyCmdChar(TixPlayer& player) const;

    std::vector<TixCmdOpt> opts_;
    std::vector<TixCmdPara> paras_;
    std::set<std::int32_t> givenOpts_;
    std::atomic<bool> playing_{false};
    // A bag file named on the command line was refused: the run fails after
    // the others are played.
    bool bagRefused_{false};
    mutable std::mutex echoMutex_;
    mutable std::size_t statusLength_{0U};
};

}  // namespace tixbag
}  // namespace tix

#endif
