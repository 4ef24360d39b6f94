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

void build(const ProcessorContest& contest, int threads, Contest& tree) {
  for (const auto& other : contest.others) {
    if (!(other.busy > 0)) continue;
    // A process whose threads together kept b processors busy had about
    // ceil(b) of them running.
    const int running = std::clamp(static_cast<int>(std::ceil(other.busy - 0.05)), 1, std::max(other.threads, 1));
    std::vector<SchedulingGroup> path = other.groups;
    path.push_back({"process:" + std::to_string(&other - contest.others.data()), other.weight * running, std::nullopt});
    Node& leaf = descend(tree.root, path);
    leaf.asks = other.busy;
    leaf.running = running;
  }
  std::vector<SchedulingGroup> own = contest.own_groups;
  const double allowed = contest.allowed > 0 ? contest.allowed : kUnlimited;
  own.push_back({"own", contest.own_weight * threads, allowed});
  tree.ours = &descend(tree.root, own);
  tree.ours->asks = threads;
  tree.ours->running = threads;
}

// What the other processes weigh on a processor they run on, as the
// scheduler weighs it there: a group's weight is split among its running
// threads (each group has an entity of its own on every processor, weighing
// its share of the group's load there), down to the thread.
struct Weights {
  double own_thread = 0;  // one of this process's threads
  double others = 0;      // every other running thread together
  int others_running = 0;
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

  const double spread = std::min(processors, static_cast<double>(weights.others_running));
  const double free = processors - spread;
  const double beside = spread > 0 ? weights.own_thread / (weights.own_thread + weights.others / spread) : 1.0;

  Outlook out;
  out.busy_part = spread > 0 ? std::min(1.0, others_busy / spread) : 0.0;
  double sum = 0;
  for (int i = 0; i < threads; ++i) {
    const double alone = std::clamp(free - i, 0.0, 1.0);
    out.while_busy.push_back(alone + (1 - alone) * beside);
    sum += out.while_busy.back();
  }
  // Never more than the fair share down the tree grants, which holds the
  // quotas and the affinity mask.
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
    // Near-equal figures go to the larger count: the share was measured
    // while this process was idle, so it is the least it can expect.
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
  if (root.empty()) contest.allowed = allowed_processors().value_or(0);
  contest.own_groups = groups.groups_of("self");
  if (auto own = groups.stat_of("self")) contest.own_weight = nice_weight(own->nice);
  for (const auto& process : busy_processes(before, after, seconds, hz > 0 ? static_cast<double>(hz) : 100.0, kBusyAtLeast))
    contest.others.push_back({groups.groups_of(std::to_string(process.pid)), process.busy, process.stat.threads,
                              nice_weight(process.stat.nice)});
  double seen = 0;
  for (const auto& other : contest.others) seen += other.busy;
  if (busy_elsewhere - seen >= kUnseenAtLeast)
    contest.others.push_back({{{"unseen", kNiceZeroWeight, std::nullopt}}, busy_elsewhere - seen,
                              static_cast<int>(std::ceil(busy_elsewhere - seen)), kNiceZeroWeight});
  return contest;
}

}  // namespace talvane
