#include "blocks/asr/decoding_threads.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <string>

#include <unistd.h>

namespace talvane {
namespace {

constexpr double kUnlimited = std::numeric_limits<double>::infinity();

// A group or a process in the scheduler's tree. A process is a leaf that
// asks for the processors it kept busy.
struct Node {
  double weight = kNiceZeroWeight;
  double limit = kUnlimited;
  double asks = 0;  // a leaf's demand
  int running = 0;  // a leaf's threads that kept running
  double gets = 0;
  std::map<std::string, std::unique_ptr<Node>> children;

  double demand() const {
    double sum = asks;
    for (const auto& [key, child] : children) sum += child->demand();
    return std::min(sum, limit);
  }
};

Node& descend(Node& root, const std::vector<SchedulingGroup>& groups) {
  Node* node = &root;
  for (const auto& group : groups) {
    auto& child = node->children[group.key];
    if (!child) {
      child = std::make_unique<Node>();
      child->weight = group.weight > 0 ? group.weight : kNiceZeroWeight;
      child->limit = group.limit && *group.limit > 0 ? *group.limit : kUnlimited;
    }
    node = child.get();
  }
  return *node;
}

// Shares `capacity` among the children by weight, none getting more than it
// asks for; what one leaves goes to the others, in proportion again.
void share(Node& node, double capacity) {
  node.gets = std::min(capacity, node.demand());
  std::vector<std::pair<Node*, double>> open;
  for (auto& [key, child] : node.children)
    if (double asks = child->demand(); asks > 0) open.emplace_back(child.get(), asks);
  double left = node.gets;
  while (!open.empty()) {
    double weights = 0;
    for (const auto& [child, asks] : open) weights += child->weight;
    auto sated = std::partition(open.begin(), open.end(),
                                [&](const auto& entry) { return entry.second > left * entry.first->weight / weights; });
    if (sated == open.end()) {
      for (const auto& [child, asks] : open) share(*child, left * child->weight / weights);
      break;
    }
    for (auto it = sated; it != open.end(); ++it) {
      share(*it->first, it->second);
      left -= it->second;
    }
    open.erase(sated, open.end());
    left = std::max(left, 0.0);
  }
}

// The scheduler's tree with this process's `threads` threads as a leaf.
struct Contest {
  Node root;
  Node* ours = nullptr;
};

// The processors in `mask` of the first `online`; all of them for an empty
// mask (or one that leaves none).
std::vector<int> processors_in(const ProcessorSet& mask, int online) {
  std::vector<int> out;
  for (int p = 0; p < online; ++p)
    if (mask.empty() || (static_cast<std::size_t>(p) < mask.size() && mask[static_cast<std::size_t>(p)]))
      out.push_back(p);
  if (out.empty())
    for (int p = 0; p < online; ++p) out.push_back(p);
  return out;
}

// What a contender asks for at most: the processors its mask holds, shared
// with every contender held to the same mask.
std::vector<double> capped_demands(const ProcessorContest& contest) {
  std::vector<double> out;
  std::map<std::vector<int>, double> asked;
  for (const auto& other : contest.others)
    if (other.demand > 0) asked[processors_in(other.allowed, contest.online)] += other.demand;
  for (const auto& other : contest.others) {
    const auto mask = processors_in(other.allowed, contest.online);
    const double sum = asked[mask];
    out.push_back(other.demand > 0 ? other.demand * std::min(1.0, static_cast<double>(mask.size()) / sum) : 0.0);
  }
  return out;
}

// A contender's threads that kept running: about ceil(demand).
int running_threads(const Contender& other) {
  return std::clamp(static_cast<int>(std::ceil(other.demand - 0.05)), 1, std::max(other.threads, 1));
}

void build(const ProcessorContest& contest, int threads, Contest& tree) {
  const auto demands = capped_demands(contest);
  for (std::size_t i = 0; i < contest.others.size(); ++i) {
    const auto& other = contest.others[i];
    if (!(demands[i] > 0)) continue;
    const int running = running_threads(other);
    std::vector<SchedulingGroup> path = other.groups;
    path.push_back({"process:" + std::to_string(i), other.weight * running, std::nullopt});
    Node& leaf = descend(tree.root, path);
    leaf.asks = demands[i];
    leaf.running = running;
  }
  std::vector<SchedulingGroup> own = contest.own_groups;
  const double allowed =
      contest.allowed.empty() ? kUnlimited : static_cast<double>(processors_in(contest.allowed, contest.online).size());
  own.push_back({"own", contest.own_weight * threads, allowed});
  tree.ours = &descend(tree.root, own);
  tree.ours->asks = threads;
  tree.ours->running = threads;
}

// Where the others' threads run: each asks for its demand, a thread to a
// processor, each on the least occupied processor of its mask, as the
// balancer spreads them. The processors' occupancy, from 0 (free) up.
std::vector<double> occupancy(const ProcessorContest& contest) {
  const int online = std::max(contest.online, 1);
  std::vector<double> load(static_cast<std::size_t>(online), 0.0);
  std::vector<std::pair<std::vector<int>, double>> placed;
  for (const auto& other : contest.others)
    if (other.demand > 0)
      placed.emplace_back(processors_in(other.allowed, online), std::min<double>(other.demand, other.threads));
  // The most tightly held first: a loose one goes where they leave room.
  std::stable_sort(placed.begin(), placed.end(),
                   [](const auto& a, const auto& b) { return a.first.size() < b.first.size(); });
  for (const auto& [mask, demand] : placed)
    for (double left = demand; left > 1e-9; left -= 1) {
      const int p = *std::min_element(mask.begin(), mask.end(), [&](int a, int b) {
        return load[static_cast<std::size_t>(a)] < load[static_cast<std::size_t>(b)];
      });
      load[static_cast<std::size_t>(p)] += std::min(left, 1.0);
    }
  return load;
}

// What the other processes weigh on a processor they run on, as the
// scheduler weighs it there: a group's weight is split among its running
// threads (each group has an entity of its own on every processor, weighing
// its share of the group's load there), down to the thread.
struct Weights {
  double own_thread = 0;  // one of this process's threads
  double others = 0;      // every other running thread together
  int others_running = 0;  // their count
};

void weigh(const Node& node, double weight, const Node& ours, Weights& out) {
  if (&node == &ours) {
    out.own_thread = weight / std::max(node.running, 1);
  } else if (node.running > 0) {
    out.others += weight;
    out.others_running += node.running;
  }
  double weights = 0;
  for (const auto& [key, child] : node.children)
    if (child->demand() > 0) weights += child->weight;
  for (const auto& [key, child] : node.children)
    if (child->demand() > 0) weigh(*child, weight * child->weight / weights, ours, out);
}

// What `threads` threads can expect. The others are busy a part of the
// time; while they are, threads first take the processors they leave free
// and the rest share one with what runs there, by weight, for a short run
// ends long before the balancer would move the others out of its way;
// while they are not, every thread runs. A group held to a quota pauses on
// every processor at once, so the two spells are the machine's, not each
// processor's.
struct Outlook {
  double busy_part = 0;               // of the time the others run
  std::vector<double> while_busy;     // each thread's share meanwhile
  double scale = 1;                   // what the fair share down the tree leaves of both
};

Outlook outlook(const ProcessorContest& contest, int threads) {
  Contest tree;
  build(contest, threads, tree);
  const double processors = std::max(contest.online, 1);

  tree.ours->asks = 0;
  share(tree.root, processors);
  const double others_busy = tree.root.gets;
  tree.ours->asks = threads;

  Weights weights;
  double top = 0;
  for (const auto& [key, child] : tree.root.children)
    if (child->demand() > 0) top += child->weight;
  weigh(tree.root, top, *tree.ours, weights);

  // The others occupy `spread` processors while they run; of those this
  // process may use, `free` are left, and on each occupied one `stacked`
  // of their threads run on average.
  const auto load = occupancy(contest);
  double spread = 0, free = 0, occupied_here = 0, stacked_here = 0;
  for (double l : load) spread += std::min(l, 1.0);
  for (int p : processors_in(contest.allowed, contest.online)) {
    const double l = load[static_cast<std::size_t>(p)];
    free += 1 - std::min(l, 1.0);
    occupied_here += std::min(l, 1.0);
    stacked_here += l;
  }
  const double stacked = occupied_here > 0 ? stacked_here / occupied_here : 1.0;
  const double per_processor =
      weights.others_running > 0 ? weights.others / weights.others_running * std::max(stacked, 1.0) : 0.0;
  const double beside = per_processor > 0 ? weights.own_thread / (weights.own_thread + per_processor) : 1.0;

  Outlook out;
  out.busy_part = spread > 0 ? std::min(1.0, others_busy / spread) : 0.0;
  double sum = 0;
  for (int i = 0; i < threads; ++i) {
    const double alone = std::clamp(free - i, 0.0, 1.0);
    out.while_busy.push_back(alone + (1 - alone) * beside);
    sum += out.while_busy.back();
  }
  // Never more than the fair share down the tree grants, which holds the
  // quotas and the affinity masks.
  const double expected = (1 - out.busy_part) * threads + out.busy_part * sum;
  share(tree.root, processors);
  if (expected > tree.ours->gets) out.scale = tree.ours->gets / expected;
  return out;
}

}  // namespace

int quiet_decoding_threads(int online) {
  online = std::max(online, 1);
  return online >= 4 ? online - 1 : online;
}

double expected_processors(const ProcessorContest& contest, int threads) {
  const Outlook o = outlook(contest, threads);
  double sum = 0;
  for (double s : o.while_busy) sum += s;
  return o.scale * ((1 - o.busy_part) * threads + o.busy_part * sum);
}

int decoding_threads_for(const ProcessorContest& contest) {
  const int quiet = quiet_decoding_threads(contest.online);
  int best = 1;
  double best_work = 0;
  for (int threads = 1; threads <= quiet; ++threads) {
    // A thread that is off its processor at a step holds all the others up
    // until it is back, so the work moves at full speed only while all of
    // them run at once: the product of their shares.
    const Outlook o = outlook(contest, threads);
    double alone = 1, together = 1;
    for (double s : o.while_busy) {
      alone *= std::min(o.scale, 1.0);
      together *= std::clamp(o.scale * s, 0.0, 1.0);
    }
    const double work = threads * ((1 - o.busy_part) * alone + o.busy_part * together);
    // Near-equal figures go to the larger count: a process's demand counts
    // its waits beside threads that are not there when it runs alone, so
    // the share is the least this process can expect.
    if (work >= best_work * 0.999) {
      best = threads;
      best_work = std::max(work, best_work);
    }
  }
  return best;
}

ProcessorContest read_processor_contest(const ProcessSnapshot& before, const ProcessSnapshot& after, double seconds,
                                        double busy_elsewhere, int online, const std::string& root) {
  constexpr double kBusyAtLeast = 0.05;
  constexpr double kUnseenAtLeast = 0.5;  // below, the two counts' difference is noise
  const long hz = ::sysconf(_SC_CLK_TCK);
  SchedulerGroups groups(root);
  ProcessorContest contest;
  contest.online = online;
  // A mask is kept only where it leaves out an online processor.
  const auto mask_of = [&](const std::string& pid) {
    auto mask = groups.allowed_of(pid).value_or(ProcessorSet{});
    return processors_in(mask, online).size() < static_cast<std::size_t>(online) ? mask : ProcessorSet{};
  };
  contest.allowed = mask_of("self");
  contest.own_groups = groups.groups_of("self");
  if (auto own = groups.stat_of("self")) contest.own_weight = nice_weight(own->nice);
  double seen = 0;
  const double ticks_per_second = hz > 0 ? static_cast<double>(hz) : 100.0;
  for (const auto& process : busy_processes(before, after, seconds, ticks_per_second, kBusyAtLeast)) {
    const std::string pid = std::to_string(process.pid);
    contest.others.push_back({groups.groups_of(pid), process.demand, process.stat.threads,
                              nice_weight(process.stat.nice), mask_of(pid)});
    seen += process.busy;
  }
  // What ran unseen goes to the processes that reaped it, by the time each
  // reaped (each child's whole life, so only a proportion).
  const double unseen = busy_elsewhere - seen;
  if (unseen < kUnseenAtLeast) return contest;
  const auto reapers = reaping_processes(before, after);
  double reaped = 0;
  for (const auto& [pid, ticks] : reapers) reaped += static_cast<double>(ticks);
  const auto unseen_part = [](std::vector<SchedulingGroup> groups, double demand, double weight) {
    return Contender{std::move(groups), demand, static_cast<int>(std::ceil(demand)), weight, {}};
  };
  if (reaped <= 0) {
    contest.others.push_back(unseen_part({{"unseen", kNiceZeroWeight, std::nullopt}}, unseen, kNiceZeroWeight));
    return contest;
  }
  for (const auto& [pid, ticks] : reapers) {
    const auto& stat = after.at(pid);
    const double part = unseen * static_cast<double>(ticks) / reaped;
    contest.others.push_back(unseen_part(groups.groups_of(std::to_string(pid)), part, nice_weight(stat.nice)));
  }
  return contest;
}

std::optional<LoadSpanStart> load_span_start(std::span<const std::chrono::nanoseconds> ages,
                                             std::chrono::nanoseconds shortest,
                                             std::chrono::nanoseconds longest_back) {
  if (ages.empty()) return std::nullopt;
  std::size_t index = 0;
  while (ages[index] < shortest && index + 1 < ages.size() && ages[index + 1] <= longest_back) ++index;
  return LoadSpanStart{index, std::max(shortest - ages[index], std::chrono::nanoseconds{0})};
}

}  // namespace talvane
