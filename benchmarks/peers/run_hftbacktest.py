"""hftbacktest with the strategy as a numba function, run twice in one
process: the first run includes numba's compile, the second is compiled.

The quotes become L2 depth events at the best levels (each side's new level
set, its old level cleared), no trades; zero latency, zero fees, no partial fills. Fill rule
(the exchange model's own): a resting buy fills once the best ask is at or
below its price, at its price.
"""
import sys
import time

import numpy as np
from numba import njit

from hftbacktest import (BUY_EVENT, DEPTH_EVENT, EXCH_EVENT, FILLED, GTC, LIMIT, LOCAL_EVENT,
                         SELL_EVENT, BacktestAsset, HashMapMarketDepthBacktest,
                         ROIVectorMarketDepthBacktest, event_dtype)

import workload as wl

BID = DEPTH_EVENT | EXCH_EVENT | LOCAL_EVENT | BUY_EVENT
ASK = DEPTH_EVENT | EXCH_EVENT | LOCAL_EVENT | SELL_EVENT


def depth_events(quotes):
    """Per quote, in an order that never crosses the book: the side moving
    away first; each side sets its new level, then clears the old one."""
    bid, ask = quotes["bid"], quotes["ask"]
    prev_bid = np.concatenate((bid[:1], bid[:-1]))
    prev_ask = np.concatenate((ask[:1], ask[:-1]))
    bid_first = (ask <= prev_bid)[:, None]
    zero = np.zeros_like(bid)
    # Four slots a quote: set, clear old of the first side; set, clear old of the other.
    bid_slots = np.stack((bid, prev_bid), 1), np.stack((quotes["bid_size"], zero), 1)
    ask_slots = np.stack((ask, prev_ask), 1), np.stack((quotes["ask_size"], zero), 1)
    px = np.where(bid_first, np.hstack((bid_slots[0], ask_slots[0])),
                  np.hstack((ask_slots[0], bid_slots[0])))
    qty = np.where(bid_first, np.hstack((bid_slots[1], ask_slots[1])),
                   np.hstack((ask_slots[1], bid_slots[1])))
    flags = np.where(bid_first, np.array([BID, BID, ASK, ASK], np.uint64),
                     np.array([ASK, ASK, BID, BID], np.uint64))
    keep = np.ones(px.shape, bool)
    keep[:, 1::2] = px[:, 1::2] != px[:, 0::2]   # a level that did not move is not cleared
    events = np.zeros(int(keep.sum()), dtype=event_dtype)
    events["ev"] = flags[keep]
    events["exch_ts"] = events["local_ts"] = np.broadcast_to(quotes["ts"][:, None], px.shape)[keep]
    events["px"] = px[keep] * wl.TICK
    events["qty"] = qty[keep]
    return events


@njit
def strategy(hbt, ts, every, max_age, max_working):
    """Returns (orders, fills, cancels, fill price sum)."""
    sent_ids = np.empty(len(ts) // every + 1, np.int64)
    sent_at = np.empty(len(ts) // every + 1, np.int64)
    working = 0                      # sent_ids[:working] are the working orders
    orders = fills = cancels = 0
    price_sum = 0.0
    tick = hbt.depth(0).tick_size
    hbt.elapse(0)                    # the clock starts at the first quote
    for i in range(every, len(ts) + every, every):
        target = ts[i] if i < len(ts) else ts[-1] + 1
        hbt.elapse(target - hbt.current_timestamp)
        book = hbt.orders(0)
        kept = 0
        for k in range(working):     # collect the fills, then the stale ones
            order = book.get(sent_ids[k])
            if order.status == FILLED:
                fills += 1
                price_sum += order.exec_price
            elif i < len(ts) and sent_at[k] < i - max_age:
                hbt.cancel(0, sent_ids[k], False)
                cancels += 1
            else:
                sent_ids[kept] = sent_ids[k]
                sent_at[kept] = sent_at[k]
                kept += 1
        working = kept
        hbt.clear_inactive_orders(0)
        if i < len(ts) and working < max_working:
            orders += 1
            limit = (hbt.depth(0).best_bid_tick - 1) * tick
            hbt.submit_buy_order(0, orders, limit, 1.0, GTC, LIMIT, False)
            sent_ids[working] = orders
            sent_at[working] = i
            working += 1
    return orders, fills, cancels, price_sum


def backtest(events, depth_type):
    asset = (BacktestAsset()
             .data([events])
             .linear_asset(1.0)
             .constant_order_latency(0, 0)
             .risk_adverse_queue_model()
             .no_partial_fill_exchange()
             .trading_value_fee_model(0.0, 0.0)
             .tick_size(wl.TICK)
             .lot_size(1.0))
    if depth_type == "roivec":
        asset = asset.roi_lb(0.0).roi_ub(1000.0)
        return ROIVectorMarketDepthBacktest([asset])
    return HashMapMarketDepthBacktest([asset])


def main():
    depth_type = sys.argv[1] if len(sys.argv) > 1 else "roivec"
    quotes = wl.load()
    events = depth_events(quotes)
    earlier = 0.0
    for run in ("compile included", "already compiled"):
        built = time.perf_counter()
        hbt = backtest(events, depth_type)
        start = time.perf_counter()
        orders, fills, cancels, price_sum = strategy(hbt, quotes["ts"], wl.EVERY, wl.MAX_AGE,
                                                     wl.MAX_WORKING)
        loop = time.perf_counter() - start
        # The second run's start-to-result leaves out the first run, as a
        # process with the compiled code at hand would.
        wl.report(f"hftbacktest ({depth_type}), {run}", loop, len(quotes["ts"]), orders, fills,
                  cancels, price_sum, less_s=earlier, events=len(events))
        hbt.close()
        earlier = time.perf_counter() - built


if __name__ == "__main__":
    main()
