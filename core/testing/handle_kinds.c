/* Compiled, not run, by the core's tests, as C and as C++: as written it
 * must compile; with KG_TREE_AS_STREAM it must not, since the handle kinds
 * are distinct types and a tree is no stream. */
#include "kestrelgate.h"

kg_stream keep_item(const kg_host *host, kg_stream args, kg_tree item) {
#ifdef KG_TREE_AS_STREAM
  return kg_since(host, args, item);
#else
  return kg_since(host, args, host->stream_from_tree(host->ctx, item));
#endif
}
