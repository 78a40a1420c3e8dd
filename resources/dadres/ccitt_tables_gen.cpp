// Items 102 to 109 and 126 to 128, the code tables of the CCITT run-length coder, made
// from the code words of ITU-T T.4 (modified Huffman terminating, make-up and extended
// make-up codes, the end-of-line code) and of the two-dimensional modes of T.4 and T.6.
//
// Layouts:
// - 102, 103, 126: decoding trees of 2-byte nodes {next node for bit 0, next node for
//   bit 1}, node 0 the root; a node whose two bytes are equal is a leaf whose symbol is
//   that byte. Every missing branch ends in one shared invalid leaf (symbol 0 in the run
//   trees, mode -5 in the mode tree). The node after eleven zero bits loops to itself on
//   a further zero, so any number of fill zeros before an end-of-line code is absorbed.
// - 104: the value of every run-tree symbol, signed 16-bit little-endian: symbols 1 to
//   64 are the terminating runs 0 to 63, 65 to 91 the make-up runs 64 to 1728, 92 the
//   end-of-line code (-1) and 93 to 105 the extended make-up runs 1792 to 2560.
// - 105: bit reversal of every byte.
// - 106 to 109: code word (right-aligned) and length of code index 0 to 103 for black
//   and white; index n < 64 is the terminating run n, index (n >> 6) + 63 the make-up run n.
// - 127, 128: code word and length of the modes pass, VL3 ... V0 ... VR3, horizontal.
//
// Every table is checked against the code lists it was made from before it is written:
// every code word must decode through its tree to its own symbol and value, fill zeros
// before an end-of-line code must be absorbed, and the encoding items must agree with
// the trees. A mismatch fails the generator, and with it the build.
#include <array>
#include <cstdio>
#include <optional>
#include <string>

#include "core/bit_order.h"
#include "resources/dadres/dadres_items.h"

namespace krpls::resources {
namespace {

struct RunCode {
  int run;
  const char* bits;
};

constexpr std::array<const char*, 64> kWhiteTerminating = {
    "00110101", "000111",   "0111",     "1000",     "1011",     "1100",     "1110",     "1111",
    "10011",    "10100",    "00111",    "01000",    "001000",   "000011",   "110100",   "110101",
    "101010",   "101011",   "0100111",  "0001100",  "0001000",  "0010111",  "0000011",  "0000100",
    "0101000",  "0101011",  "0010011",  "0100100",  "0011000",  "00000010", "00000011", "00011010",
    "00011011", "00010010", "00010011", "00010100", "00010101", "00010110", "00010111", "00101000",
    "00101001", "00101010", "00101011", "00101100", "00101101", "00000100", "00000101", "00001010",
    "00001011", "01010010", "01010011", "01010100", "01010101", "00100100", "00100101", "01011000",
    "01011001", "01011010", "01011011", "01001010", "01001011", "00110010", "00110011", "00110100",
};

constexpr std::array<const char*, 64> kBlackTerminating = {
    "0000110111",   "010",          "11",           "10",           "011",          "0011",
    "0010",         "00011",        "000101",       "000100",       "0000100",      "0000101",
    "0000111",      "00000100",     "00000111",     "000011000",    "0000010111",   "0000011000",
    "0000001000",   "00001100111",  "00001101000",  "00001101100",  "00000110111",  "00000101000",
    "00000010111",  "00000011000",  "000011001010", "000011001011", "000011001100", "000011001101",
    "000001101000", "000001101001", "000001101010", "000001101011", "000011010010", "000011010011",
    "000011010100", "000011010101", "000011010110", "000011010111", "000001101100", "000001101101",
    "000011011010", "000011011011", "000001010100", "000001010101", "000001010110", "000001010111",
    "000001100100", "000001100101", "000001010010", "000001010011", "000000100100", "000000110111",
    "000000111000", "000000100111", "000000101000", "000001011000", "000001011001", "000000101011",
    "000000101100", "000001011010", "000001100110", "000001100111",
};

// Make-up codes of 64 to 1728, in steps of 64.
constexpr std::array<const char*, 27> kWhiteMakeUp = {
    "11011",     "10010",     "010111",    "0110111",   "00110110",  "00110111",  "01100100",
    "01100101",  "01101000",  "01100111",  "011001100", "011001101", "011010010", "011010011",
    "011010100", "011010101", "011010110", "011010111", "011011000", "011011001", "011011010",
    "011011011", "010011000", "010011001", "010011010", "011000",    "010011011",
};

constexpr std::array<const char*, 27> kBlackMakeUp = {
    "0000001111",    "000011001000",  "000011001001",  "000001011011",  "000000110011",
    "000000110100",  "000000110101",  "0000001101100", "0000001101101", "0000001001010",
    "0000001001011", "0000001001100", "0000001001101", "0000001110010", "0000001110011",
    "0000001110100", "0000001110101", "0000001110110", "0000001110111", "0000001010010",
    "0000001010011", "0000001010100", "0000001010101", "0000001011010", "0000001011011",
    "0000001100100", "0000001100101",
};

// Make-up codes of 1792 to 2560, the same for both colours.
constexpr std::array<const char*, 13> kExtendedMakeUp = {
    "00000001000",  "00000001100",  "00000001101",  "000000010010", "000000010011",
    "000000010100", "000000010101", "000000010110", "000000010111", "000000011100",
    "000000011101", "000000011110", "000000011111",
};

constexpr const char* kEndOfLine = "000000000001";
constexpr int kFillLoopZeros = 11;  // the end-of-line code's zeros

// Mode index 0 pass, 1 to 7 vertical a1 - b1 = index - 4, 8 horizontal.
constexpr std::array<const char*, 9> kModeCodes = {
    "0001", "0000010", "000010", "010", "1", "011", "000011", "0000011", "001",
};
constexpr std::array<int, 9> kModeValues = {-4, -3, -2, -1, 0, 1, 2, 3, 4};
constexpr int kModeEndOfLine = 5;
constexpr int kModeInvalid = -5;

constexpr int kSymbolInvalid = 0;
constexpr int kSymbolEndOfLine = 92;
constexpr int kRunEndOfLine = -1;
constexpr int kSymbolCount = 106;
constexpr int kCodeIndexCount = 104;
constexpr int kMaxNodes = 256;

// Symbol of a run: terminating runs first, then the make-up runs around the end-of-line symbol.
int RunSymbol(int run) {
  if (run < 64) return run + 1;
  if (run <= 1728) return 64 + run / 64;
  return 65 + run / 64;
}

// Code index of a run in items 106 to 109.
int RunCodeIndex(int run) {
  return run < 64 ? run : (run >> 6) + 63;
}

bool Fail(const std::string& message) {
  std::fprintf(stderr, "CCITT tables: %s\n", message.c_str());
  return false;
}

class TreeBuilder {
 public:
  explicit TreeBuilder(uint8_t invalidLeaf) {
    nodes_.push_back({{kUnset, kUnset}, false});  // root
    invalid_ = LeafFor(invalidLeaf);
  }

  bool Add(const std::string& bits, uint8_t leaf) {
    size_t node = 0;
    for (size_t k = 0; k < bits.size(); ++k) {
      const int bit = bits[k] - '0';
      if (bit != 0 && bit != 1) return Fail("bad code word " + bits);
      if (nodes_[node].leaf) return Fail("code " + bits + " runs through a leaf");
      int next = nodes_[node].next[bit];
      if (k + 1 == bits.size()) {
        if (next != kUnset) return Fail("code " + bits + " is a prefix of another");
        nodes_[node].next[bit] = LeafFor(leaf);
        return true;
      }
      if (next == kUnset) {
        next = static_cast<int>(nodes_.size());
        nodes_[node].next[bit] = next;
        nodes_.push_back({{kUnset, kUnset}, false});
      }
      node = static_cast<size_t>(next);
    }
    return Fail("empty code word");
  }

  // The node after `zeros` zero bits loops to itself on a further zero.
  bool AddFillLoop(int zeros) {
    int node = 0;
    for (int k = 0; k < zeros; ++k) {
      node = nodes_[static_cast<size_t>(node)].next[0];
      if (node == kUnset || nodes_[static_cast<size_t>(node)].leaf) {
        return Fail("no inner node after the fill zeros");
      }
    }
    Node& loop = nodes_[static_cast<size_t>(node)];
    if (loop.next[0] != kUnset) return Fail("a code continues the fill zeros");
    loop.next[0] = node;
    return true;
  }

  std::optional<std::vector<uint8_t>> Finish() {
    if (nodes_.size() > kMaxNodes) {
      Fail("tree of " + std::to_string(nodes_.size()) + " nodes");
      return std::nullopt;
    }
    std::vector<uint8_t> bytes;
    for (size_t n = 0; n < nodes_.size(); ++n) {
      Node& node = nodes_[n];
      if (!node.leaf) {
        for (int& next : node.next) {
          if (next == kUnset) next = invalid_;
        }
        if (node.next[0] == node.next[1]) {
          Fail("inner node " + std::to_string(n) + " would read as a leaf");
          return std::nullopt;
        }
      }
      bytes.push_back(static_cast<uint8_t>(node.next[0]));
      bytes.push_back(static_cast<uint8_t>(node.next[1]));
    }
    return bytes;
  }

 private:
  static constexpr int kUnset = -1;

  struct Node {
    std::array<int, 2> next;  // node numbers; a leaf holds its byte twice
    bool leaf;
  };

  // One leaf node per leaf byte, shared by every code that ends in it.
  int LeafFor(uint8_t leaf) {
    if (leafNode_[leaf] != 0) return leafNode_[leaf];
    const int node = static_cast<int>(nodes_.size());
    nodes_.push_back({{leaf, leaf}, true});
    leafNode_[leaf] = node;
    return node;
  }

  std::vector<Node> nodes_;
  std::array<int, 256> leafNode_{};  // 0: none yet (node 0 is the root)
  int invalid_ = 0;
};

// Walks a tree as the decoder does, over `bits` from the root: the leaf byte reached by
// the last bit, or nullopt when a leaf comes earlier or never.
std::optional<uint8_t> WalkTree(const std::vector<uint8_t>& tree, const std::string& bits) {
  const size_t nodeCount = tree.size() / 2;
  size_t node = 0;
  for (size_t k = 0; k < bits.size(); ++k) {
    const size_t next = tree[node * 2 + static_cast<size_t>(bits[k] - '0')];
    if (next >= nodeCount) return std::nullopt;
    node = next;
    if (tree[node * 2] == tree[node * 2 + 1]) {
      if (k + 1 != bits.size()) return std::nullopt;
      return tree[node * 2];
    }
  }
  return std::nullopt;
}

std::string CodeBits(uint8_t code, uint8_t length) {
  std::string bits;
  for (int k = length - 1; k >= 0; --k) bits.push_back(k < 8 && ((code >> k) & 1) ? '1' : '0');
  return bits;
}

// Right-aligned code word and its length.
bool CodeByte(const std::string& bits, uint8_t* code, uint8_t* length) {
  unsigned value = 0;
  for (char c : bits) value = value << 1 | static_cast<unsigned>(c - '0');
  if (value > 0xFF || bits.size() > 16) return Fail("code " + bits + " does not fit a byte");
  *code = static_cast<uint8_t>(value);
  *length = static_cast<uint8_t>(bits.size());
  return true;
}

struct CcittTables {
  std::vector<uint8_t> blackTree;     // 102
  std::vector<uint8_t> whiteTree;     // 103
  std::vector<uint8_t> symbolValues;  // 104
  std::vector<uint8_t> bitReversal;   // 105
  std::vector<uint8_t> blackCodes;    // 106
  std::vector<uint8_t> blackLengths;  // 107
  std::vector<uint8_t> whiteCodes;    // 108
  std::vector<uint8_t> whiteLengths;  // 109
  std::vector<uint8_t> modeTree;      // 126
  std::vector<uint8_t> modeCodes;     // 127
  std::vector<uint8_t> modeLengths;   // 128
};

// Every code word of one colour with its run (-1 for the end-of-line code).
std::vector<RunCode> ColourCodes(bool white) {
  std::vector<RunCode> codes;
  const auto& terminating = white ? kWhiteTerminating : kBlackTerminating;
  const auto& makeUp = white ? kWhiteMakeUp : kBlackMakeUp;
  for (int run = 0; run < 64; ++run) codes.push_back({run, terminating[run]});
  for (int k = 0; k < 27; ++k) codes.push_back({64 * (k + 1), makeUp[k]});
  for (int k = 0; k < 13; ++k) codes.push_back({1792 + 64 * k, kExtendedMakeUp[k]});
  codes.push_back({kRunEndOfLine, kEndOfLine});
  return codes;
}

std::optional<std::vector<uint8_t>> BuildRunTree(const std::vector<RunCode>& codes) {
  TreeBuilder tree(kSymbolInvalid);
  for (const RunCode& code : codes) {
    const int symbol = code.run < 0 ? kSymbolEndOfLine : RunSymbol(code.run);
    if (!tree.Add(code.bits, static_cast<uint8_t>(symbol))) return std::nullopt;
  }
  if (!tree.AddFillLoop(kFillLoopZeros)) return std::nullopt;
  return tree.Finish();
}

int SymbolValue(const std::vector<uint8_t>& values, uint8_t symbol) {
  const size_t at = size_t{symbol} * 2;
  if (at + 1 >= values.size()) return 0;
  return static_cast<int16_t>(values[at] | values[at + 1] << 8);
}

bool CheckFill(const std::vector<uint8_t>& tree, uint8_t expected, const char* what) {
  for (int zeros = 0; zeros <= 40; ++zeros) {
    const auto leaf = WalkTree(tree, std::string(static_cast<size_t>(zeros), '0') + kEndOfLine);
    if (leaf != expected) {
      return Fail(std::string(what) + ": " + std::to_string(zeros) + " fill zeros not absorbed");
    }
  }
  return true;
}

bool CheckRunTables(const CcittTables& t, bool white) {
  const char* what = white ? "white" : "black";
  const auto& tree = white ? t.whiteTree : t.blackTree;
  const auto& codes = white ? t.whiteCodes : t.blackCodes;
  const auto& lengths = white ? t.whiteLengths : t.blackLengths;
  for (const RunCode& code : ColourCodes(white)) {
    const auto leaf = WalkTree(tree, code.bits);
    if (!leaf || SymbolValue(t.symbolValues, *leaf) != code.run) {
      return Fail(std::string(what) + " code " + code.bits + " does not decode to " +
                  std::to_string(code.run));
    }
    const bool terminating = *leaf >= 1 && *leaf <= 64;
    if (terminating != (code.run >= 0 && code.run < 64) ||
        (*leaf == kSymbolEndOfLine) != (code.run < 0)) {
      return Fail(std::string(what) + " code " + code.bits + " has the wrong kind of symbol");
    }
    if (code.run < 0) continue;
    const auto index = static_cast<size_t>(RunCodeIndex(code.run));
    if (CodeBits(codes[index], lengths[index]) != code.bits) {
      return Fail(std::string(what) + " code index " + std::to_string(index) + " disagrees");
    }
  }
  // The encoding items through the tree, index by index.
  for (int index = 0; index < kCodeIndexCount; ++index) {
    const int run = index < 64 ? index : (index - 63) * 64;
    const auto at = static_cast<size_t>(index);
    const auto leaf = WalkTree(tree, CodeBits(codes[at], lengths[at]));
    if (!leaf || SymbolValue(t.symbolValues, *leaf) != run) {
      return Fail(std::string(what) + " code index " + std::to_string(index) + " misdecodes");
    }
  }
  if (WalkTree(tree, "000000001") != kSymbolInvalid) {
    return Fail(std::string(what) + " tree does not end a bad code in the invalid leaf");
  }
  return CheckFill(tree, kSymbolEndOfLine, what);
}

bool CheckModeTables(const CcittTables& t) {
  for (size_t index = 0; index < kModeCodes.size(); ++index) {
    const auto leaf = WalkTree(t.modeTree, kModeCodes[index]);
    if (!leaf || static_cast<int8_t>(*leaf) != kModeValues[index]) {
      return Fail(std::string("mode code ") + kModeCodes[index] + " misdecodes");
    }
    if (CodeBits(t.modeCodes[index], t.modeLengths[index]) != kModeCodes[index]) {
      return Fail("mode index " + std::to_string(index) + " disagrees");
    }
  }
  if (WalkTree(t.modeTree, "0000001") != static_cast<uint8_t>(kModeInvalid)) {
    return Fail("mode tree does not end a bad code in the invalid leaf");
  }
  return CheckFill(t.modeTree, static_cast<uint8_t>(kModeEndOfLine), "mode");
}

bool BuildEncodingItems(bool white, std::vector<uint8_t>* codes, std::vector<uint8_t>* lengths) {
  codes->assign(kCodeIndexCount, 0);
  lengths->assign(kCodeIndexCount, 0);
  for (const RunCode& code : ColourCodes(white)) {
    if (code.run < 0) continue;
    const auto index = static_cast<size_t>(RunCodeIndex(code.run));
    if (!CodeByte(code.bits, &(*codes)[index], &(*lengths)[index])) return false;
  }
  return true;
}

std::optional<CcittTables> BuildCcittTables() {
  CcittTables t;
  auto white = BuildRunTree(ColourCodes(true));
  auto black = BuildRunTree(ColourCodes(false));
  if (!white || !black) return std::nullopt;
  t.whiteTree = std::move(*white);
  t.blackTree = std::move(*black);

  std::vector<int> values(kSymbolCount, 0);
  for (int run = 0; run <= 2560; ++run) {
    if (run < 64 || run % 64 == 0) values[static_cast<size_t>(RunSymbol(run))] = run;
  }
  values[kSymbolEndOfLine] = kRunEndOfLine;
  for (int value : values) {
    t.symbolValues.push_back(static_cast<uint8_t>(value & 0xFF));
    t.symbolValues.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
  }

  t.bitReversal.assign(core::kReversedBits.begin(), core::kReversedBits.end());

  if (!BuildEncodingItems(false, &t.blackCodes, &t.blackLengths) ||
      !BuildEncodingItems(true, &t.whiteCodes, &t.whiteLengths)) {
    return std::nullopt;
  }

  TreeBuilder modes(static_cast<uint8_t>(kModeInvalid));
  for (size_t index = 0; index < kModeCodes.size(); ++index) {
    if (!modes.Add(kModeCodes[index], static_cast<uint8_t>(kModeValues[index]))) {
      return std::nullopt;
    }
    uint8_t code = 0;
    uint8_t length = 0;
    if (!CodeByte(kModeCodes[index], &code, &length)) return std::nullopt;
    t.modeCodes.push_back(code);
    t.modeLengths.push_back(length);
  }
  if (!modes.Add(kEndOfLine, static_cast<uint8_t>(kModeEndOfLine)) ||
      !modes.AddFillLoop(kFillLoopZeros)) {
    return std::nullopt;
  }
  auto modeTree = modes.Finish();
  if (!modeTree) return std::nullopt;
  t.modeTree = std::move(*modeTree);

  if (!CheckRunTables(t, true) || !CheckRunTables(t, false) || !CheckModeTables(t)) {
    return std::nullopt;
  }
  return t;
}

bool Produce(std::vector<uint8_t>* bytes, std::vector<uint8_t> CcittTables::*item) {
  const auto tables = BuildCcittTables();
  if (!tables) return false;
  *bytes = (*tables).*item;
  return true;
}

}  // namespace

bool ProduceCcittBlackTree(std::vector<uint8_t>* bytes) {
  return Produce(bytes, &CcittTables::blackTree);
}
bool ProduceCcittWhiteTree(std::vector<uint8_t>* bytes) {
  return Produce(bytes, &CcittTables::whiteTree);
}
bool ProduceCcittSymbolValues(std::vector<uint8_t>* bytes) {
  return Produce(bytes, &CcittTables::symbolValues);
}
bool ProduceCcittBitReversal(std::vector<uint8_t>* bytes) {
  return Produce(bytes, &CcittTables::bitReversal);
}
bool ProduceCcittBlackCodes(std::vector<uint8_t>* bytes) {
  return Produce(bytes, &CcittTables::blackCodes);
}
bool ProduceCcittBlackLengths(std::vector<uint8_t>* bytes) {
  return Produce(bytes, &CcittTables::blackLengths);
}
bool ProduceCcittWhiteCodes(std::vector<uint8_t>* bytes) {
  return Produce(bytes, &CcittTables::whiteCodes);
}
bool ProduceCcittWhiteLengths(std::vector<uint8_t>* bytes) {
  return Produce(bytes, &CcittTables::whiteLengths);
}
bool ProduceCcittModeTree(std::vector<uint8_t>* bytes) {
  return Produce(bytes, &CcittTables::modeTree);
}
bool ProduceCcittModeCodes(std::vector<uint8_t>* bytes) {
  return Produce(bytes, &CcittTables::modeCodes);
}
bool ProduceCcittModeLengths(std::vector<uint8_t>* bytes) {
  return Produce(bytes, &CcittTables::modeLengths);
}

}  // namespace krpls::resources
