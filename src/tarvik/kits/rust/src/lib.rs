//! The starter kit's library: reads the runner's messages, keeps the game
//! state, and writes the bot's orders. A bot implements `Bot` and calls `run`.

pub mod debug;
pub mod game;
pub mod json;
pub mod search;

use std::io::{self, BufRead, Write};

pub use game::{Cell, Direction, Game, Owned, Params};

/// A strategy. `turn` gives its orders through `game.order(...)`.
pub trait Bot {
    /// Called once, after the `start` message, before the first turn.
    fn start(&mut self, _game: &Game) {}
    /// Called for every `turn` message; the library answers with the orders given.
    fn turn(&mut self, game: &mut Game);
    /// Called on the `end` message; `winner` is a player number or None.
    fn end(&mut self, _game: &Game, _winner: Option<usize>) {}
}

/// The answer to a turn: the orders, and the debug drawings when there are any.
pub fn answer(game: &Game) -> String {
    let orders: Vec<String> = game
        .orders()
        .iter()
        .map(|&((row, col), d)| format!("[{},{},\"{}\"]", row, col, d.letter()))
        .collect();
    if game.debug.is_empty() {
        format!("{{\"orders\":[{}]}}", orders.join(","))
    } else {
        format!(
            "{{\"orders\":[{}],\"debug\":{}}}",
            orders.join(","),
            game.debug.to_json()
        )
    }
}

/// Plays one game on standard input and output: returns after `end` or when
/// the input closes. Lines that are not JSON objects, and messages of types
/// it does not know, are skipped (later protocol versions may add some).
pub fn run(bot: &mut impl Bot) {
    let mut input = io::stdin().lock();
    let mut out = io::stdout().lock();
    let mut game: Option<Game> = None;
    let mut bytes = Vec::new();
    loop {
        bytes.clear();
        match input.read_until(b'\n', &mut bytes) {
            Ok(0) | Err(_) => return, // the input is closed
            Ok(_) => {}
        }
        // Bytes that are not UTF-8 cannot be JSON text, but must not end the game.
        let line = String::from_utf8_lossy(&bytes);
        if line.trim().is_empty() {
            continue;
        }
        let message = match json::parse(&line) {
            Ok(message @ json::Value::Object(_)) => message,
            Ok(_) => continue,
            Err(error) => {
                eprintln!("skipping a line that is not JSON: {}", error);
                continue;
            }
        };
        match message.get("type").and_then(json::Value::as_str) {
            Some("start") => {
                let started = Game::new(&message);
                bot.start(&started);
                game = Some(started);
            }
            Some("turn") => {
                // A turn before any start: play with the protocol's defaults.
                let game = game.get_or_insert_with(|| Game::new(&json::Value::Object(Vec::new())));
                game.update(&message);
                bot.turn(game);
                if writeln!(out, "{}", answer(game))
                    .and_then(|_| out.flush())
                    .is_err()
                {
                    return; // the runner is gone
                }
            }
            Some("end") => {
                if let Some(game) = &game {
                    bot.end(game, message.get("winner").and_then(json::Value::as_usize));
                }
                return;
            }
            _ => {}
        }
    }
}
